#include "install/package_record.h"

#include "platform/fs.h"

std::string composePackageRecord(const Profile& profile)
{
    std::string record = "[PACKAGE]\nNAME=";
    record += profile.name;
    record += "\n";
    record += "DIR=";
    record += profile.dir;
    record += "\n";
    return record;
}

bool writeTextFile(std::string path, std::string content, std::ios_base::openmode mode)
{
    if (path.empty()) return false;
    mode |= std::ios_base::out;
    if (!(mode & std::ios_base::binary)) {
        std::string translated;
        translated.reserve(content.size() + content.size() / 8);
        for (const char c : content) {
            if (c == '\n') translated += '\r';
            translated += c;
        }
        content = std::move(translated);
    }
    if (mode & std::ios_base::app) return platform::appendFile(path, content);
    return platform::replaceFile(path, content);
}
