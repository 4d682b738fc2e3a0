#include "platform/gui_common.h"

#include "platform/console.h"
#include "platform/control_bytes.h"

#include <algorithm>
#include <deque>

namespace gui {
namespace common {
namespace {

std::deque<int>& queuedAnswers()
{
    static std::deque<int> answers;
    return answers;
}

std::vector<MessageBoxRecord>& messageBoxRecords()
{
    static std::vector<MessageBoxRecord> records;
    return records;
}

bool& noDisplaySimulated()
{
    static bool simulated = false;
    return simulated;
}

// A status line, "SRC -> DST" or one path, with each path quoted on its own
// where it holds a control byte.
std::string shownStatus(std::string_view status)
{
    static constexpr std::string_view kArrow = " -> ";
    const std::size_t arrow = status.find(kArrow);
    if (arrow == std::string_view::npos) return platform::quotedForTerminal(status);
    return platform::quotedForTerminal(status.substr(0, arrow)) + std::string(kArrow) +
           platform::quotedForTerminal(status.substr(arrow + kArrow.size()));
}

// What a person would have read, for standard error: each of `shownTexts` (the
// texts the program put in its dialogs) on a line of its own, then
// "CAPTION: TEXT" with the text's own line breaks and one final line feed.
// Every text is UTF-8 already. Paths and names in them come from profiles and
// the command line: each line is quoted where it holds a control byte, so
// that none of them drives the terminal or breaks a line.
std::string textForNobody(const std::vector<std::string>& shownTexts, const std::string& caption,
                          const std::string& text)
{
    std::string out;
    for (const std::string& shown : shownTexts) {
        if (shown.empty()) continue;
        out += shownStatus(shown);
        out += '\n';
    }
    out += platform::quotedForTerminal(caption);
    out += ": ";
    std::string_view body = text;
    // The system's texts end in a line break of their own; one is added below.
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    for (std::size_t start = 0;;) {
        const std::size_t end = body.find('\n', start);
        std::string_view line = body.substr(start, end - start);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out += platform::quotedForTerminal(line);
        if (end == std::string_view::npos) break;
        out += '\n';
        start = end + 1;
    }
    out += '\n';
    return out;
}

std::optional<int> takeQueuedAnswer()
{
    std::deque<int>& answers = queuedAnswers();
    if (answers.empty()) return std::nullopt;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

}  // namespace

std::vector<Dialog*>& activeDialogs()
{
    static std::vector<Dialog*> dialogs;
    return dialogs;
}

std::optional<int> answerWithoutPerson(const std::string& text, const std::string& caption, unsigned style,
                                       const std::function<void(MessageBoxRecord&)>& describeButtons)
{
    if (const std::optional<int> answer = takeQueuedAnswer()) {
        MessageBoxRecord record;
        record.text = text;
        record.caption = caption;
        record.style = style;
        describeButtons(record);
        messageBoxRecords().push_back(std::move(record));
        return answer;
    }
    if (!noDisplay()) return std::nullopt;
    std::vector<std::string> shown;
    for (const Dialog* dialog : activeDialogs())
        if (const Dialog::Window* window = dialog->window())
            for (std::string& line : programTexts(*window)) shown.push_back(std::move(line));
    platform::writeStandardError(textForNobody(shown, screenText(caption), screenText(text)));
    return 0;  // as a box that could not be shown
}

}  // namespace common

bool noDisplay() { return common::noDisplaySimulated() || !common::systemShowsWindows(); }

void simulateNoDisplay(bool none) { common::noDisplaySimulated() = none; }

void answerNextMessageBox(int answer) { common::queuedAnswers().push_back(answer); }

std::vector<MessageBoxRecord> takeMessageBoxRecords()
{
    std::vector<MessageBoxRecord> records;
    records.swap(common::messageBoxRecords());
    return records;
}

Dialog* Dialog::active()
{
    const std::vector<Dialog*>& stack = common::activeDialogs();
    return stack.empty() ? nullptr : stack.back();
}

bool Dialog::UpdateData(bool saveAndValidate)
{
    DataExchange dx(*this, saveAndValidate);
    DoDataExchange(dx);
    return true;
}

bool Dialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void Dialog::OnOK()
{
    if (UpdateData(true)) EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

void Dialog::DoDataExchange(DataExchange&) {}

void Dialog::OnSysCommand(unsigned, std::intptr_t) { Default(); }

void Dialog::OnPaint() { Default(); }

Icon Dialog::OnQueryDragIcon() { return {}; }

void DDX_Control(DataExchange& dx, int id, ListBox& control)
{
    if (control.dialog_) return;
    control.dialog_ = &dx.m_dialog;
    control.id_ = id;
}

}  // namespace gui
