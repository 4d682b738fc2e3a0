#include "platform/gui_common.h"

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

}  // namespace

std::vector<Dialog*>& activeDialogs()
{
    static std::vector<Dialog*> dialogs;
    return dialogs;
}

std::optional<int> takeQueuedAnswer()
{
    std::deque<int>& answers = queuedAnswers();
    if (answers.empty()) return std::nullopt;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

void recordMessageBox(MessageBoxRecord record) { messageBoxRecords().push_back(std::move(record)); }

}  // namespace common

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
