// The least an install of many files must cost on a file system while it
// keeps vendix's guarantees: the yardstick for the file systems on which
// `cp -r` + `sync` cannot be matched, as cp flushes once and the guarantees'
// order needs more. It does only the job and its flushes, nothing vendix
// does besides (no window, no status line, no comparing, no checks). It
// starts as vendix must, as a Qt Widgets application (offscreen in the
// benchmark), so that its figures and vendix's hold the same start-up and
// differ in the work on the files:
//
//   floor SOURCE TARGET STATE CONFIG [BATCH [syncfs|fdatasync]]
//
// copies each "+" entry of CONFIG from SOURCE into TARGET with vendix's
// threads (as many as the processors it may run on, at most 8) and in-flight
// bound (1,024 files), each into an unnamed file that gets its name only once
// its data is on the disk, the names given in list order on one thread, each
// missing directory made at its entry's turn, the flushes made on another. Before its step, each step's
// line is in the journal STATE/journal, and a replaced file is linked into
// STATE/kept, on the disk. At the end the directories are flushed, then the
// record TARGET/floor.rec and the level STATE/level are written, each flushed
// and renamed into place. The state directory must be on the target's file
// system (as vendix's way back is, in the rows this measures).
//
// BATCH (256): the files whose data and lines one flush takes to the disk.
// syncfs (the default) flushes each batch with one syncfs; fdatasync has
// each preparing thread flush its own files and the commit thread flush the
// journal before each batch.

#include <QApplication>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kWindow = 1024;
constexpr std::size_t kMaxThreads = 8;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "floor: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

struct Item {
    std::string entry;  // beneath the target, with '/'
    int file = -1;      // the unnamed file
    bool replaces = false;
    bool prepared = false;
    std::string line;   // the step as the journal keeps it
};

struct Job {
    int source = -1, target = -1, state = -1, kept = -1;
    bool perFile = false;
    std::size_t batch = 256;
    std::vector<Item> items;
    std::unique_ptr<std::atomic<std::size_t>[]> preparedInBatch;  // per batch
    std::mutex mutex;
    std::condition_variable claimable, prepared;
    std::size_t next = 0;     // the first item no thread has claimed
    std::size_t allowed = 0;  // the first item not yet to be claimed: the window's end
    std::size_t waitingFor = SIZE_MAX;  // the batch the commit thread waits for

    std::size_t batchSize(std::size_t b) const { return std::min(batch, items.size() - b * batch); }
};

void writeAll(int fd, const std::string& text, const char* what)
{
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0) die(what);
        at += static_cast<std::size_t>(n);
    }
}

void prepare(Job& job, std::size_t i)
{
    Item& item = job.items[i];
    const int in = ::openat(job.source, item.entry.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) die("open " + item.entry);
    struct stat st {};
    if (::fstat(in, &st) != 0) die("fstat");
    // In the entry's own directory where it is there already, as vendix makes them.
    const std::size_t slash = item.entry.rfind('/');
    int out = -1;
    if (slash != std::string::npos)
        out = ::openat(job.target, item.entry.substr(0, slash).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                       st.st_mode & 07777);
    if (out < 0) out = ::openat(job.target, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) die("O_TMPFILE");
    for (off_t left = st.st_size; left > 0;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
        if (n <= 0) die("copy_file_range " + item.entry);
        left -= n;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0) die("futimens");
    ::close(in);
    if (job.perFile && ::fdatasync(out) != 0) die("fdatasync");
    struct stat old {};
    item.replaces = ::fstatat(job.target, item.entry.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (item.replaces) {
        // The old file kept as it is, by a second name in the store.
        const std::string name = std::to_string(i);
        if (::linkat(job.target, item.entry.c_str(), job.kept, name.c_str(), 0) != 0) die("keep " + item.entry);
        item.line = "replace " + item.entry + " " + name + "\n";
    } else {
        item.line = "create " + item.entry + "\n";
    }
    item.file = out;
}

void work(Job& job)
{
    std::unique_lock lock(job.mutex);
    for (;;) {
        job.claimable.wait(lock, [&] { return job.next == job.items.size() || job.next < job.allowed; });
        if (job.next == job.items.size()) return;
        const std::size_t i = job.next++;
        lock.unlock();
        prepare(job, i);
        const std::size_t b = i / job.batch;
        // The commit thread is woken only for a whole batch.
        if (++job.preparedInBatch[b] == job.batchSize(b)) {
            lock.lock();
            if (job.waitingFor == b) job.prepared.notify_one();
        } else {
            lock.lock();
        }
    }
}

void linkIn(Job& job, Item& item, int journal)
{
    const std::size_t slash = item.entry.rfind('/');
    if (slash != std::string::npos) {
        const std::string dir = item.entry.substr(0, slash);
        struct stat st {};
        if (::fstatat(job.target, dir.c_str(), &st, 0) != 0) {
            // Its line first, as vendix writes it; a later flush takes both.
            writeAll(journal, "directory " + dir + "\n", "journal");
            if (::mkdirat(job.target, dir.c_str(), 0777) != 0) die("mkdir " + dir);
        }
    }
    if (!item.replaces) {
        if (::linkat(item.file, "", job.target, item.entry.c_str(), AT_EMPTY_PATH) != 0) die("link " + item.entry);
    } else {
        const std::string temporary = item.entry + ".floor~";
        if (::linkat(item.file, "", job.target, temporary.c_str(), AT_EMPTY_PATH) != 0 ||
            ::renameat(job.target, temporary.c_str(), job.target, item.entry.c_str()) != 0)
            die("replace " + item.entry);
    }
    ::close(item.file);
}

void writeDurably(int dir, const std::string& name, const std::string& text)
{
    const std::string temporary = name + ".new";
    const int fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("create " + name);
    writeAll(fd, text, "write");
    if (::fsync(fd) != 0) die("fsync " + name);
    ::close(fd);
    if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) die("rename " + name);
    if (::fsync(dir) != 0) die("fsync directory");
}

int openDirectory(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) die("open " + path);
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    const QApplication application(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: floor SOURCE TARGET STATE CONFIG [BATCH [syncfs|fdatasync]]\n");
        return 2;
    }
    Job job;
    job.source = openDirectory(argv[1]);
    job.target = openDirectory(argv[2]);
    job.state = openDirectory(argv[3]);
    const std::size_t batch = argc > 5 ? std::max<std::size_t>(1, std::strtoul(argv[5], nullptr, 10)) : 256;
    job.batch = batch;
    job.perFile = argc > 6 && std::strcmp(argv[6], "fdatasync") == 0;
    if (::mkdirat(job.state, "kept", 0700) != 0 && errno != EEXIST) die("mkdir kept");
    job.kept = ::openat(job.state, "kept", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (job.kept < 0) die("open kept");
    {
        std::ifstream config(argv[4]);
        for (std::string line; std::getline(config, line);) {
            if (line.empty() || line[0] != '+') continue;
            Item item;
            item.entry = line.substr(1);
            std::replace(item.entry.begin(), item.entry.end(), '\\', '/');
            job.items.push_back(std::move(item));
        }
    }
    job.preparedInBatch = std::make_unique<std::atomic<std::size_t>[]>(job.items.size() / batch + 1);
    job.allowed = kWindow;
    const int journal = ::openat(job.state, "journal", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (journal < 0) die("journal");

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const std::size_t processors =
        ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<std::size_t>(CPU_COUNT(&cpus)) : 1;
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < std::min(processors, kMaxThreads); ++t) workers.emplace_back([&] { work(job); });

    // A flush at a time on a thread of its own, of the next batch while the
    // names of the one before are given, as vendix's flushes go on beside its commits.
    const std::size_t batches = (job.items.size() + batch - 1) / batch;
    std::size_t flushed = 0;  // the batches flushed
    std::condition_variable flushedOne;
    std::thread flusher([&] {
        for (std::size_t b = 0; b < batches; ++b) {
            {
                std::unique_lock lock(job.mutex);
                job.waitingFor = b;
                job.prepared.wait(lock, [&] { return job.preparedInBatch[b] == job.batchSize(b); });
                job.waitingFor = SIZE_MAX;
            }
            // The batch's lines, its data and its kept files on the disk, then its names.
            const std::size_t from = b * batch, to = from + job.batchSize(b);
            std::string lines;
            for (std::size_t i = from; i < to; ++i) lines += job.items[i].line;
            writeAll(journal, lines, "journal");
            if (!job.perFile) {
                if (::syncfs(job.target) != 0) die("syncfs");
            } else {
                if (::fdatasync(journal) != 0) die("fdatasync journal");
                const bool keeps = std::any_of(job.items.begin() + static_cast<std::ptrdiff_t>(from),
                                               job.items.begin() + static_cast<std::ptrdiff_t>(to),
                                               [](const Item& item) { return item.replaces; });
                if (keeps && ::fsync(job.kept) != 0) die("fsync kept");
            }
            std::lock_guard lock(job.mutex);
            ++flushed;
            flushedOne.notify_one();
        }
    });
    for (std::size_t b = 0; b < batches; ++b) {
        {
            std::unique_lock lock(job.mutex);
            flushedOne.wait(lock, [&] { return flushed > b; });
        }
        const std::size_t from = b * batch, to = from + job.batchSize(b);
        for (std::size_t i = from; i < to; ++i) {
            linkIn(job, job.items[i], journal);
            // The window moves on a few commits at a time, as vendix tells its pool.
            if ((i + 1) % 16 == 0 || i + 1 == to) {
                std::lock_guard lock(job.mutex);
                job.allowed = i + 1 + kWindow;
                job.claimable.notify_all();
            }
        }
    }
    flusher.join();
    for (std::thread& worker : workers) worker.join();
    // The names on the disk before the record that tells of them.
    if (::syncfs(job.target) != 0) die("syncfs");
    writeDurably(job.target, "floor.rec", "floor\n");
    writeDurably(job.state, "level", "level\n");
    ::unlinkat(job.state, "journal", 0);
    return 0;
}
