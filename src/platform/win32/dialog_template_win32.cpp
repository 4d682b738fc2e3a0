// The dialog templates of res/ in the system's binary layout, built in memory
// for the system's dialog manager to run.

#include "platform/win32/text_win32.h"
#include "platform/win32/window_win32.h"

#include <string_view>
#include <utility>

namespace gui::win32 {
namespace {

// The predefined window classes of a dialog template, by atom.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kStaticClass = 0x0082;
constexpr WORD kListBoxClass = 0x0083;

// 16-bit words, strings in UTF-16 taken from the program's bytes in the ANSI code page.
class TemplateWriter {
  public:
    void word(WORD value) { words_.push_back(value); }
    void dword(DWORD value)
    {
        word(LOWORD(value));
        word(HIWORD(value));
    }
    void text(std::string_view bytes)
    {
        for (const wchar_t c : ansiToWide(bytes)) word(static_cast<WORD>(c));
        word(0);
    }
    void ordinal(WORD value)
    {
        word(0xFFFF);
        word(value);
    }
    void alignToDword()
    {
        if (words_.size() % 2) word(0);
    }
    std::vector<WORD> take() { return std::move(words_); }

  private:
    std::vector<WORD> words_;
};

} // namespace

std::vector<WORD> dialogTemplate(const res::DialogTemplate& tmpl)
{
    TemplateWriter out;
    // The dialog manager shows a modal dialog itself once OnInitDialog is
    // done, and not at all when it ended the run.
    DWORD style = tmpl.style & ~static_cast<DWORD>(WS_VISIBLE); // res:: names are the system macros here
    if (!tmpl.fontName.empty()) style |= DS_SETFONT;
    out.dword(style);
    out.dword(tmpl.exStyle);
    out.word(static_cast<WORD>(tmpl.controls.size()));
    out.word(static_cast<WORD>(tmpl.x));
    out.word(static_cast<WORD>(tmpl.y));
    out.word(static_cast<WORD>(tmpl.cx));
    out.word(static_cast<WORD>(tmpl.cy));
    out.word(0); // no menu
    out.word(0); // the dialog class
    out.text(tmpl.caption);
    if (style & DS_SETFONT) {
        out.word(static_cast<WORD>(tmpl.pointSize));
        out.text(tmpl.fontName);
    }
    for (const res::ControlTemplate& c : tmpl.controls) {
        out.alignToDword();
        out.dword(WS_CHILD | WS_VISIBLE | c.style);
        out.dword(0);
        out.word(static_cast<WORD>(c.x));
        out.word(static_cast<WORD>(c.y));
        out.word(static_cast<WORD>(c.cx));
        out.word(static_cast<WORD>(c.cy));
        out.word(static_cast<WORD>(c.id));
        switch (c.kind) {
        case res::ControlKind::PushButton:
            out.ordinal(kButtonClass);
            out.text(c.text);
            break;
        case res::ControlKind::ListBox:
            out.ordinal(kListBoxClass);
            out.text(c.text);
            break;
        case res::ControlKind::StaticText:
            out.ordinal(kStaticClass);
            out.text(c.text);
            break;
        case res::ControlKind::StaticIcon:
            out.ordinal(kStaticClass);
            out.ordinal(static_cast<WORD>(c.icon)); // loaded by the dialog manager from our module
            break;
        }
        out.word(0); // no creation data
    }
    return out.take();
}

} // namespace gui::win32
