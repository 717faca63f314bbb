/*
 * Supplies time, random numbers and volume facts, either from the operating system or from
 * functions stored in an Environment. The clock and random methods call the stored function when
 * there is one and use the real source otherwise, so a partly filled fake still works. One shared
 * Environment sits in an atomic slot as the process default; process_default hands out a counted
 * reference to it and set_for_tests swaps it.
 */
#include "core/environment.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>

#include <openssl/rand.h>
#include <string_view>

namespace pimo::environment {

namespace fs = std::filesystem;

std::chrono::system_clock::time_point Environment::wall_now() const {
  return wall_clock ? wall_clock() : std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point Environment::steady_now() const {
  return steady_clock ? steady_clock() : std::chrono::steady_clock::now();
}

std::int64_t now_millis() {
  const std::int64_t ms = process_default()->wall_ms();
  return ms < 0 ? 0 : ms;
}

std::int64_t Environment::wall_ms() const {
  // The cast drops the fraction of a millisecond toward zero: 1,999,999 microseconds give 1999.
  return std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
}

namespace {

// One generator per thread, seeded by the operating system.
bool system_secure_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return true;
  // RAND_bytes returns 1 only on success; on any other result the buffer must not be used as
  // random data.
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::uint64_t system_random() {
  // Each thread seeds its own engine on its first call, so drawing needs no lock. The sequence is
  // predictable from its state, so secrets go through fill_secure instead.
  static thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    std::seed_seq seq{device(), device(), device(), device()};
    return std::mt19937_64(seq);
  }()};
  return engine();
}

std::string_view type_name_of(__fsword_t magic) {
  switch (static_cast<unsigned long>(magic)) {
    case BTRFS_SUPER_MAGIC: return "btrfs";
    case XFS_SUPER_MAGIC: return "xfs";
    // ext2 and ext3 share this magic number, so they are reported as "ext4" too.
    case EXT4_SUPER_MAGIC: return "ext4";
    case TMPFS_MAGIC: return "tmpfs";
    case OVERLAYFS_SUPER_MAGIC: return "overlay";
    case 0xF2F52010UL: return "f2fs";
    case 0x65735546UL: return "fuse";
    case NFS_SUPER_MAGIC: return "nfs";
    case 0xCA451A4EUL: return "bcachefs";
    case 0x2FC12FC1UL: return "zfs";
    // An unlisted file system gives an empty name, while a failed statfs gives nullopt.
    default: return "";
  }
}

}  // namespace

std::uint64_t Environment::next_random() const { return random ? random() : system_random(); }

bool Environment::fill_secure(std::span<std::uint8_t> out) const {
  // A failure of the stored source is passed on; OpenSSL is not tried in its place.
  if (secure_bytes) return secure_bytes(out);
  return system_secure_bytes(out);
}

namespace {

// The environment's random source as a uniform random bit generator.
struct RandomBits {
  using result_type = std::uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
  result_type operator()() { return env.next_random(); }
  const Environment& env;
};

}  // namespace

double Environment::uniform(double lo, double hi) const {
  // Written as a negation so that a NaN bound also returns 0.
  if (!(lo <= hi)) return 0.0;
  RandomBits bits{*this};
  // The distribution leaves out its upper bound, so the bound is moved to the next double above
  // `hi` to make `hi` itself reachable.
  return std::uniform_real_distribution<double>(lo, std::nextafter(hi, std::numeric_limits<double>::infinity()))(bits);
}

VolumeFacts system_volume_facts() {
  VolumeFacts facts;
  facts.available_bytes = [](const fs::path& path) -> std::optional<std::uint64_t> {
    struct statvfs vs {};
    if (::statvfs(path.empty() ? "." : path.c_str(), &vs) != 0) return std::nullopt;
    const auto blocks = static_cast<std::uint64_t>(vs.f_bavail);
    const auto fragment = static_cast<std::uint64_t>(vs.f_frsize);
    // Dividing first detects a product beyond 64 bits, which is reported as the maximum instead of
    // wrapping to a small number.
    if (fragment != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / fragment) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    return blocks * fragment;
  };
  facts.type_name = [](const fs::path& path) -> std::optional<std::string> {
    struct statfs fs_info {};
    if (::statfs(path.empty() ? "." : path.c_str(), &fs_info) != 0) return std::nullopt;
    return std::string(type_name_of(fs_info.f_type));
  };
  facts.clone_file = [](int source_fd, int dir_fd, const std::string& name) {
    // O_EXCL makes the call fail on an existing name, so no file is overwritten.
    int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // FICLONE shares the source's blocks. When it fails, the new empty file stays behind under
    // `name`.
    const bool cloned = ::ioctl(fd, FICLONE, source_fd) == 0;
    ::close(fd);
    return cloned;
  };
  return facts;
}

Environment system() {
  Environment env;
  env.wall_clock = [] { return std::chrono::system_clock::now(); };
  env.steady_clock = [] { return std::chrono::steady_clock::now(); };
  env.random = system_random;
  env.secure_bytes = system_secure_bytes;
  env.volume = system_volume_facts();
  return env;
}

namespace {

// Leaked: threads that outlive the last core (the store's maintenance
// thread among them) read it until the process ends.
std::atomic<Shared>& slot() {
  static auto* current = new std::atomic<Shared>(std::make_shared<const Environment>(system()));
  return *current;
}

}  // namespace

Shared process_default() { return slot().load(); }

Shared or_default(Shared given) { return given ? given : process_default(); }

void set_for_tests(Shared fake) {
  // Holders of the earlier environment keep it alive through their own reference; only later
  // process_default calls see the new one.
  slot().store(fake ? std::move(fake) : std::make_shared<const Environment>(system()));
}

}  // namespace pimo::environment
