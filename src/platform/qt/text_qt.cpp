#include "platform/qt/text_qt.h"

#include "platform/gui_common.h"

#include "platform/utf8.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>

namespace gui::qt {
namespace {

QString decodeWindows1250(const char* bytes, std::size_t size)
{
    // Stateless, so one decoder serves every call. ICU maps the code page's
    // five unassigned bytes to the C1 controls of the same number.
    static QStringDecoder decoder("windows-1250", QStringDecoder::Flag::Stateless);
    const QByteArrayView view(bytes, static_cast<qsizetype>(size));
    // A Qt built without ICU has no such decoder: show the bytes rather than nothing.
    if (!decoder.isValid()) return QString::fromLatin1(view);
    return decoder.decode(view);
}

}  // namespace

QString toDisplayText(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    QString text;
    text.reserve(static_cast<qsizetype>(n));
    // Runs of UTF-8 sequences and runs of other bytes; ASCII reads the same in
    // both and joins whichever run it follows.
    std::size_t runStart = 0;
    bool runIsUtf8 = false;
    const auto flush = [&](std::size_t end) {
        if (end == runStart) return;
        const char* start = bytes.data() + runStart;
        if (runIsUtf8) text += QString::fromUtf8(start, static_cast<qsizetype>(end - runStart));
        else text += decodeWindows1250(start, end - runStart);
        runStart = end;
    };
    for (std::size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = platform::utf8SequenceAt(bytes, i);
        const bool utf8 = length != 0;
        if (utf8 != runIsUtf8) {
            flush(i);
            runIsUtf8 = utf8;
        }
        i += utf8 ? length : 1;
    }
    flush(n);
    return text;
}

std::string fromDisplayText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

}  // namespace gui::qt

std::string gui::common::screenText(const std::string& bytes) { return qt::fromDisplayText(qt::toDisplayText(bytes)); }
