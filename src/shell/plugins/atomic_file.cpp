/*
 * Both writers follow one path: create the parent folders, take a unique temporary name beside the
 * target, fill it, rename it over the target, then flush the folder. The rename is the one step
 * that changes what readers find, so a failure before it leaves the old target as it was. The
 * temporary name shares the target's folder because rename cannot cross file systems.
 */
#include "shell/plugins/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tw::shell::plugins {

namespace fs = std::filesystem;

namespace {

std::string failure(const fs::path& p, int err) { return "could not write " + p.string() + ": " + std::strerror(err); }

// A rename is durable only once its folder is flushed. Errors are ignored here, since the new
// target is already in place.
void sync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// "<dir>/.<name>.XXXXXX", made unique by mkstemp (for files) or by trying names (for links).
std::string temp_pattern(const fs::path& target) {
    return (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const fs::path& target, std::string_view content, mode_t mode) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(failure(target, ec.value()));
    std::string tmp = temp_pattern(target);
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(failure(target, errno));
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(failure(target, err));
    };
    // write may take fewer bytes than asked: if 4 of 10 go out, the next pass sends the remaining
    // 6 from offset 4.
    for (std::size_t done = 0; done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // mkostemp creates the file with mode 0600; fchmod sets the wanted bits whatever the umask is.
    // Both calls precede the rename, so readers do not meet the target with temporary permissions.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(errno);
    // fail is not used from here on because it would close the descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(failure(target, err));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(failure(target, err));
    }
    sync_dir(target.parent_path());
    return {};
}

std::expected<void, std::string> replace_symlink_atomically(const fs::path& link, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    if (ec) return std::unexpected(failure(link, ec.value()));
    // mkstemp reserves a unique name; the link takes its place.
    std::string tmp = temp_pattern(link);
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(failure(link, errno));
    ::close(fd);
    ::unlink(tmp.c_str());
    // symlink fails when the name exists, hence the unlink above. The target is stored as given,
    // so a relative one is resolved from the link's own folder.
    if (::symlink(target.c_str(), tmp.c_str()) != 0) return std::unexpected(failure(link, errno));
    if (::rename(tmp.c_str(), link.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(failure(link, err));
    }
    sync_dir(link.parent_path());
    return {};
}

}  // namespace tw::shell::plugins
