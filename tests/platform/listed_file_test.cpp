// Opening what a listing named: the kernel's openat2 where it is, and the
// walk part by part where a kernel or a sandbox lacks it (a seccomp filter in
// a child process answers the call as a sandbox does).

#include "core/platform/listed_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "support/process_util.hpp"
#include "support/temp_dir.hpp"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

// What an open gave: "opened" and the file's bytes (or "folder"), "changed",
// or the error's number.
std::string outcome(const OpenedEntry& entry) {
    if (entry.changed()) return "changed";
    if (!entry.fd) return "error " + std::to_string(entry.error);
    if (S_ISDIR(entry.st.st_mode)) return "folder";
    return "opened " + test::read_all(entry.fd.get());
}

// Every case, one line each, for the folder `top` made by the test.
std::string open_all(const fs::path& top) {
    const UniqueFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string out;
    for (const char* path : {"file", "deep/er/file", "missing", "link", "zero", "fifo", "socket", "folder",
                             "linked-folder/file", "deep/linked/file"})
        out += std::string(path) + ": " + outcome(open_regular_file(folder.get(), path, Links::refused)) + "\n";
    for (const char* path : {"link", "linked-folder/file"})
        out += std::string(path) + " as named: " + outcome(open_regular_file(folder.get(), path, Links::followed)) +
               "\n";
    for (const char* name : {"folder", "linked-folder", "file", "missing"})
        out += std::string(name) + " as a folder: " + outcome(open_folder_in(folder.get(), name)) + "\n";
    return out;
}

const std::string expected = "file: opened own\n"
                             "deep/er/file: opened deep\n"
                             "missing: changed\n"
                             "link: changed\n"
                             "zero: changed\n"
                             "fifo: changed\n"
                             "socket: changed\n"
                             "folder: changed\n"
                             "linked-folder/file: changed\n"
                             "deep/linked/file: changed\n"
                             "link as named: opened outside\n"
                             "linked-folder/file as named: opened outside\n"
                             "folder as a folder: folder\n"
                             "linked-folder as a folder: changed\n"
                             "file as a folder: changed\n"
                             "missing as a folder: changed\n";

// open_all(top) in a child process in which openat2 fails with `error`;
// nothing when no filter can be set.
std::optional<std::string> without_openat2(const fs::path& top, int error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        std::string report;
        int status = 77;
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0) {
            status = 0;
            report = ::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) < 0 && errno == error ? open_all(top)
                                                                                             : "openat2 still there";
        }
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(status);
    }
    ::close(fds[1]);
    std::string report = test::read_all(fds[0]);
    ::close(fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 77)
        return std::nullopt;
    return report;
}

// A folder holding one of each kind of entry, and a file outside it.
class ListedFile : public ::testing::Test {
protected:
    ListedFile() {
        test::write_text(top / "file", "own");
        test::write_text(top / "deep" / "er" / "file", "deep");
        test::write_text(outside / "file", "outside");
        fs::create_directories(top / "folder");
        fs::create_symlink(outside / "file", top / "link");
        fs::create_symlink("/dev/zero", top / "zero");
        fs::create_directory_symlink(outside, top / "linked-folder");
        fs::create_directory_symlink(outside, top / "deep" / "linked");
        EXPECT_EQ(::mkfifo((top / "fifo").c_str(), 0644), 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (top / "socket").c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }

    test::TempDir tmp;
    const fs::path top = tmp / "top", outside = tmp / "outside";

private:
    const UniqueFd socket_{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
};

// A regular file is opened; anything else under a listed name (gone, a link
// to a file outside or to an endless device, a FIFO, a socket, a folder, a
// link on the way) is a change, found without waiting. A named file follows
// its links.
TEST_F(ListedFile, OnlyARegularFileBelowTheFolderIsOpened) {
    EXPECT_EQ(open_all(top), expected);
    for (const int error : {ENOSYS, EPERM}) {
        SCOPED_TRACE("openat2 answering " + std::string(std::strerror(error)));
        const auto walked = without_openat2(top, error);
        if (!walked) GTEST_SKIP() << "no seccomp filter can be set here";
        EXPECT_EQ(*walked, expected);
    }
}

// The digests of a listing's files (mods identified, linked into a pack or
// checked for updates) are those of its regular files alone.
TEST_F(ListedFile, DigestsAreOfRegularFilesAlone) {
    const auto sha1 = [](std::string_view bytes) { return crypto::hex_digest(crypto::Algo::sha1, bytes); };
    EXPECT_EQ(crypto::hex_digest_files(crypto::Algo::sha1, top, {"file", "link", "zero", "fifo", "missing"}, 2),
              (std::vector<std::optional<std::string>>{sha1("own"), std::nullopt, std::nullopt, std::nullopt,
                                                       std::nullopt}));
    EXPECT_EQ(crypto::hex_digest_listed_file(crypto::Algo::sha1, top, "file"), sha1("own"));
    EXPECT_EQ(crypto::hex_digest_listed_file(crypto::Algo::sha1, top, "link"), std::nullopt);
}

}  // namespace
}  // namespace qm::platform
