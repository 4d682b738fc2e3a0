#include "install/package_record.h"

#include "platform/fs.h"
#include "util/text.h"

bool writeTextFile(std::string path, std::string content, std::ios_base::openmode mode)
{
    if (path.empty()) return false;
    mode |= std::ios_base::out;
    if (!(mode & std::ios_base::binary)) content = textModeBytes(content);
    if (mode & std::ios_base::app) return platform::appendFile(path, content);
    return platform::replaceFile(path, content);
}
