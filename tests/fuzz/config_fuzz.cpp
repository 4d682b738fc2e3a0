// Hostile config files: whatever the bytes, the reader keeps every value as
// written, and its lists hold nothing a line could not have given.

#include "app/profiles.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

std::string configPath()
{
    // In memory where there is such a directory: the file is rewritten for every input.
    static const std::string path =
        std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/vendix-fuzz-config-" +
        std::to_string(::getpid());
    return path;
}

bool inside(const std::string& text, const std::string& value) { return text.find(value) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(configPath(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) std::abort();
    }
    Profile profile;
    readProfileConfig(configPath(), profile);

    // Each value is a line's rest: it comes from the text, holds no line feed or Ctrl-Z.
    const std::string read = bytes.substr(0, bytes.find('\x1A'));
    auto check = [&](const std::string& value) {
        if (value.empty() || !inside(read, value) || inside(value, "\n") || inside(value, "\x1A")) std::abort();
    };
    if (!profile.name.empty()) check(profile.name);
    for (const auto* list : {&profile.deleteList, &profile.replaceList, &profile.addList})
        for (const std::string& value : *list) check(value);
    const std::size_t values = profile.deleteList.size() + profile.replaceList.size() + profile.addList.size();
    std::size_t lines = 1;
    for (const char c : read) lines += c == '\n';
    if (values > lines) std::abort();
    return 0;
}
