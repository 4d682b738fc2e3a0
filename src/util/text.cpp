#include "util/text.h"

#include "platform/utf8.h"

bool isUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = platform::utf8SequenceAt(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}
