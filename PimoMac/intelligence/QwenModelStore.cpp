/*
 * Verifies a local model pack on disk and remembers the result for the active one. The
 * asynchronous methods hand their work to a one-thread pool, so jobs run one after another and the
 * cache and read buffer in State need no lock. A verification authenticates the manifest, applies
 * its rules, scans for unlisted entries, hashes the listed files and last looks at the model type.
 * installedModel() repeats this only when the manifest's time or the file stamps no longer match;
 * loadVerifiedModel() does it on each call and leaves the cache alone.
 */
#include "PimoMac/intelligence/QwenModelStore.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QThreadPool>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "PimoMac/app/CoreMailRecoveryService.h"
#include "PimoMac/intelligence/QwenModelJson.h"

namespace pimo::ui {

namespace {

using StoreCase = QwenModelStoreError::Case;

constexpr const char* kManifestName = "pimo-model.json";
constexpr const char* kSignatureName = "pimo-model-signature.json";
constexpr std::size_t kDigestReadBytes = 1'048'576;
constexpr std::size_t kConfigLimitBytes = 16 << 20;

[[noreturn]] void refusePack(StoreCase which, QString detail) { throw QwenModelStoreError(which, std::move(detail)); }
[[noreturn]] void refusePack(StoreCase which, const std::string& detail) { refusePack(which, QString::fromStdString(detail)); }
[[noreturn]] void packSystemFailure(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Sole owner of one descriptor, closed on destruction. A move leaves -1 behind, so no descriptor
// is closed twice, which matters because the system may already have given the number to another
// file. Since 0 is a valid descriptor, -1 marks the empty state.
class PackDescriptor {
 public:
  explicit PackDescriptor(int fd = -1) : fd_(fd) {}
  PackDescriptor(PackDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PackDescriptor& operator=(PackDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~PackDescriptor() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// What is at a name inside a folder, never through a link.
enum class PackEntry { missing, link, folder, file, other };

PackEntry packEntryAt(int folder, const char* name) {
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PackEntry::missing;
    packSystemFailure(errno, std::string("cannot read ") + name);
  }
  if (S_ISLNK(info.st_mode)) return PackEntry::link;
  if (S_ISDIR(info.st_mode)) return PackEntry::folder;
  if (S_ISREG(info.st_mode)) return PackEntry::file;
  return PackEntry::other;
}

struct ClosesPackFolder {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct OpenedPackFile {
  PackEntry entry = PackEntry::missing;  // file when opened
  PackDescriptor fd;
  struct stat info {};
};

// Opens a pack-relative path (already checked by the file-list rules) one
// component at a time below the pack folder, following no link: folders
// with O_DIRECTORY|O_NOFOLLOW, the file with O_NOFOLLOW (and O_NONBLOCK, so
// a FIFO standing in for it never blocks). A link anywhere is PackEntry::link.
OpenedPackFile openInPack(int pack, const std::string& path) {
  OpenedPackFile out;
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (components.empty()) return out;
  PackDescriptor folder;
  int current = pack;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    const int next = ::openat(current, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Saved first, because packEntryAt() makes a system call that may overwrite errno.
      const int error = errno;
      const PackEntry entry = packEntryAt(current, components[i].c_str());
      // The failed open is explained by what is at the name. A file or other entry in a folder's
      // place means the path does not exist; a real folder that would not open is a system
      // failure.
      if (entry == PackEntry::link) out.entry = PackEntry::link;
      else if (entry == PackEntry::missing || entry == PackEntry::file || entry == PackEntry::other) out.entry = PackEntry::missing;
      else packSystemFailure(error, "cannot open " + path);
      return out;
    }
    // The assignment closes the previous folder only now, after the next one was opened relative
    // to it; current borrows the number and is valid while folder owns it.
    folder = PackDescriptor(next);
    current = next;
  }
  const int fd = ::openat(current, components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    out.entry = packEntryAt(current, components.back().c_str());
    if (out.entry == PackEntry::file || out.entry == PackEntry::folder) packSystemFailure(error, "cannot open " + path);
    return out;
  }
  out.fd = PackDescriptor(fd);
  // Read from the descriptor and not from the path, so size, identity and time describe the very
  // file that is read afterwards.
  if (::fstat(fd, &out.info) != 0) packSystemFailure(errno, "cannot read " + path);
  out.entry = S_ISREG(out.info.st_mode) ? PackEntry::file : S_ISDIR(out.info.st_mode) ? PackEntry::folder : PackEntry::other;
  return out;
}

// At most limit + 1 bytes of an open file (more than limit means too large).
std::string readPackFile(int fd, std::size_t limit, const std::string& name) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= limit) {
    // With a limit of 1048576 the last read may bring the text to 1048577 bytes, which ends the
    // loop and lets the caller see the excess without reading the rest.
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit + 1 - bytes.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      packSystemFailure(errno, "cannot read " + name);
    }
    if (got == 0) break;
    bytes.append(buffer, std::size_t(got));
  }
  return bytes;
}

bool sameFileTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a listed file was when it was verified.
struct FileStamp {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
};

struct VerifiedPack {
  InstalledQwenModel model;
  std::vector<FileStamp> stamps;
};

}  // namespace

// Shared with every job, so it lives until the last job lets go of it. Apart from the atomic
// counters, which counters() may read from other threads, the members that change belong to the
// worker thread.
struct QwenModelStore::State {
  std::shared_ptr<const QwenModelManifestVerifying> verifier;
  QString modelsRoot;

  // The cache, touched only on the worker thread.
  std::optional<VerifiedPack> cached;
  std::optional<struct timespec> cachedManifestModified;

  std::atomic<std::uint64_t> verifications{0};
  std::atomic<std::uint64_t> filesHashed{0};
  std::atomic<std::uint64_t> bytesHashed{0};
  std::vector<unsigned char> buffer;  // the digest's reads, kept between verifications

  QString activeFolder() const { return QDir(modelsRoot).filePath(QStringLiteral("active-qwen")); }

  // The lower-case SHA-256 of an open file, read in 1 MiB pieces.
  std::string digestOf(int fd, const std::string& path) {
    buffer.resize(kDigestReadBytes);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
      packSystemFailure(ENOMEM, "cannot hash " + path);
    std::uint64_t total = 0;
    for (;;) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        packSystemFailure(errno, "cannot read " + path);
      }
      if (got == 0) break;
      EVP_DigestUpdate(context.get(), buffer.data(), std::size_t(got));
      total += std::uint64_t(got);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    filesHashed.fetch_add(1);
    bytesHashed.fetch_add(total);
    const QByteArray bytes(reinterpret_cast<const char*>(digest), int(length));
    return client::SHA256Digest::hexString(bytes).toStdString();
  }

  // A top-level file of the pack (the manifest, the signature), read whole
  // up to limit + 1 bytes; none when it is not there.
  std::optional<std::string> readTopFile(int pack, const char* name, std::size_t limit, StoreCase readFailure) {
    // The open stands outside the try block: its system failures leave as std::system_error, while
    // a failed read becomes the caller's readFailure case.
    OpenedPackFile file = openInPack(pack, name);
    if (file.entry == PackEntry::missing) return std::nullopt;
    if (file.entry == PackEntry::link) refusePack(StoreCase::unverifiedFile, QString::fromLatin1(name));
    if (file.entry != PackEntry::file) refusePack(readFailure, std::string(name) + " is not a regular file");
    try {
      return readPackFile(file.fd.get(), limit, name);
    } catch (const std::system_error& error) {
      refusePack(readFailure, std::string(error.what()));
    }
  }

  // Every entry of the pack that the manifest does not list, hidden ones
  // passed over; the first found, in name order, fails.
  void scanFolder(int folder, const std::string& prefix, const std::map<std::string, QwenModelManifest::FileRecord>& index) {
    // Opening "." anew gives the listing its own read position and a descriptor that fdopendir()
    // can take over; closedir() then closes it, while folder remains the caller's.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<DIR, ClosesPackFolder> dir(listing < 0 ? nullptr : ::fdopendir(listing));
    if (!dir) {
      // fdopendir() takes the descriptor only on success, so a failure leaves it to be closed
      // here.
      if (listing >= 0) ::close(listing);
      if (prefix.empty()) refusePack(StoreCase::invalidManifest, QStringLiteral("the model directory cannot be read"));
      return;  // an unreadable subfolder: passed over
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get()))
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    std::sort(names.begin(), names.end());
    const int fd = ::dirfd(dir.get());
    for (const std::string& name : names) {
      // prefix is empty at the top and ends in "/" below it, so "extra.bin" in the folder
      // "weights" becomes "weights/extra.bin", the form of the index keys.
      const std::string relative = prefix + name;
      const PackEntry entry = packEntryAt(fd, name.c_str());
      if (entry == PackEntry::link) refusePack(StoreCase::unverifiedFile, relative);
      if (entry == PackEntry::folder) {
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        const PackDescriptor owned(sub);
        scanFolder(sub, relative + "/", index);
        continue;
      }
      if (entry != PackEntry::file) continue;
      // The two control files need no record, but only at the top: a "pimo-model.json" inside a
      // subfolder must be listed like any other file.
      if (prefix.empty() && (name == kManifestName || name == kSignatureName)) continue;
      if (!index.contains(relative)) refusePack(StoreCase::unverifiedFile, relative);
    }
  }

  VerifiedPack verify(const QString& directory) {
    verifications.fetch_add(1);
    // No O_NOFOLLOW here: the pack folder itself may be a link, while the openings below it follow
    // none.
    const int packFD = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (packFD < 0) {
      if (errno == ENOENT || errno == ENOTDIR) refusePack(StoreCase::missingFile, QString::fromLatin1(kManifestName));
      refusePack(StoreCase::invalidManifest, QString::fromLocal8Bit(std::strerror(errno)));
    }
    const PackDescriptor pack(packFD);
    // The manifest must equal the signed payload, which is at most 1 MiB,
    // and the envelope is at most 2 MiB: reading one byte more is enough
    // for the verifier to refuse a larger file.
    const auto manifestBytes =
        readTopFile(pack.get(), kManifestName, QwenModelSignatureVerifier::maximumPayloadBytes, StoreCase::invalidManifest);
    if (!manifestBytes) refusePack(StoreCase::missingFile, QString::fromLatin1(kManifestName));
    // Tested before the verifier, so a pack without a signature is reported as missing a file even
    // when no verifier is configured.
    if (packEntryAt(pack.get(), kSignatureName) == PackEntry::missing) refusePack(StoreCase::missingFile, QString::fromLatin1(kSignatureName));
    if (!verifier) refusePack(StoreCase::authenticationFailed, QStringLiteral("no verifier is configured"));
    const auto envelope = readTopFile(pack.get(), kSignatureName, QwenModelSignatureVerifier::maximumEnvelopeBytes,
                                      StoreCase::authenticationFailed);
    if (!envelope) refusePack(StoreCase::missingFile, QString::fromLatin1(kSignatureName));
    VerifiedQwenModelManifest verified;
    try {
      verified = verifier->verify(*envelope, *manifestBytes);
    } catch (const QwenModelSignatureError& error) {
      refusePack(StoreCase::authenticationFailed, error.description());
    } catch (const QwenModelStoreError&) {
      throw;
    } catch (const std::exception& error) {
      refusePack(StoreCase::authenticationFailed, std::string(error.what()));
    }
    // The manifest's content is judged only after it was authenticated, and the scan runs before
    // the hashing, so a stray file is found without reading the weights.
    validateMetadata(verified.manifest);
    const auto index = validatedFileRecords(verified.manifest.files);
    scanFolder(pack.get(), {}, index);

    VerifiedPack result;
    for (const auto& [path, record] : index) {  // sorted by path, byte order
      const QString shown = QString::fromStdString(path);
      OpenedPackFile file = openInPack(pack.get(), path);
      if (file.entry == PackEntry::missing) refusePack(StoreCase::missingFile, shown);
      if (file.entry != PackEntry::file) refusePack(StoreCase::unverifiedFile, shown);
      // The size is compared first because it is already known; a truncated weight file fails
      // without being hashed.
      if (std::int64_t(file.info.st_size) != record.sizeBytes) refusePack(StoreCase::integrityCheckFailed, shown);
      const std::string expected = QString::fromStdString(record.sha256).toLower().toStdString();
      if (digestOf(file.fd.get(), path) != expected) refusePack(StoreCase::integrityCheckFailed, shown);
      // The values come from the fstat() made before hashing, so a write during or after it that
      // changes size or time makes the stamp stop matching.
      result.stamps.push_back({path, file.info.st_dev, file.info.st_ino, file.info.st_size, file.info.st_mtim});
    }
    checkModelType(pack.get());
    result.model = InstalledQwenModel{directory, std::move(verified.manifest)};
    return result;
  }

  // A config.json whose read fails, that is over 16 MiB, that is not a JSON object or that has no
  // text under the key leaves type empty, and all of these end in the same refusal.
  void checkModelType(int pack) {
    std::optional<std::string> bytes;
    OpenedPackFile file = openInPack(pack, "config.json");
    if (file.entry == PackEntry::file) {
      try {
        bytes = readPackFile(file.fd.get(), kConfigLimitBytes, "config.json");
      } catch (const std::system_error&) {
      }
    }
    std::optional<std::string> type;
    if (bytes && bytes->size() <= kConfigLimitBytes)
      if (auto object = qwen_json::parseObject(*bytes))
        if (auto text = qwen_json::requiredText(*object, "model_type")) type = std::move(*text);
    if (!type) refusePack(StoreCase::unsupportedModel, QStringLiteral("config.json has no model_type"));
    // A prefix test, so "qwen3" and "qwen3_moe" pass and "qwen2" does not.
    if (!type->starts_with("qwen3")) refusePack(StoreCase::unsupportedModel, "model_type is " + *type);
  }

  // Whether every listed file of the cached pack is still the one verified.
  bool stampsHold(const VerifiedPack& pack) const {
    const QByteArray folder = QFile::encodeName(pack.model.directory);
    for (const FileStamp& stamp : pack.stamps) {
      const std::string path = folder.toStdString() + "/" + stamp.path;
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) return false;
      if (info.st_dev != stamp.device || info.st_ino != stamp.inode || info.st_size != stamp.size ||
          !sameFileTime(info.st_mtim, stamp.modified) || !S_ISREG(info.st_mode))
        return false;
    }
    return true;
  }

  std::optional<InstalledQwenModel> installed() {
    const QString folder = activeFolder();
    const QByteArray manifest = QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(kManifestName)));
    struct stat info {};
    if (::lstat(manifest.constData(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) packSystemFailure(errno, "cannot read the active model manifest");
      cached.reset();
      cachedManifestModified.reset();
      return std::nullopt;
    }
    if (cached && cachedManifestModified && sameFileTime(*cachedManifestModified, info.st_mtim) && stampsHold(*cached))
      return cached->model;
    // When this throws, the cache keeps its earlier content; the next call tests that content
    // against the files again.
    VerifiedPack pack = verify(folder);
    cached = std::move(pack);
    // info was read before verify(), so a manifest replaced in between leaves the earlier time
    // here, and the next call sees the difference and verifies again.
    cachedManifestModified = info.st_mtim;
    return cached->model;
  }
};

namespace {

// Runs work on the store's worker; the value (or the exception) comes back
// to the awaiting task, which resumes on its own context.
template <typename R>
Task<R> onStoreWorker(Unbound, QThreadPool* worker, std::function<R()> work) {
  Completion<R> done;
  auto job = [work = std::move(work), done] {
    try {
      if constexpr (std::is_void_v<R>) {
        work();
        done.complete();
      } else {
        done.complete(work());
      }
    } catch (...) {
      // An exception must not leave the job, since nothing in the pool's thread would handle it;
      // it is stored here for the awaiting side.
      done.fail(std::current_exception());
    }
  };
  worker->start(job);
  if constexpr (std::is_void_v<R>)
    co_await done.wait();
  else
    co_return co_await done.wait();
}

}  // namespace

QwenModelStore::QwenModelStore(QString modelsRoot, std::shared_ptr<const QwenModelManifestVerifying> verifier)
    : modelsRoot_(std::move(modelsRoot)), state_(std::make_shared<State>()), worker_(std::make_unique<QThreadPool>()) {
  state_->verifier = std::move(verifier);
  state_->modelsRoot = modelsRoot_;
  worker_->setObjectName(QStringLiteral("model-store"));
  // One thread is what keeps the cache and buffer free of locks; a second would let two jobs touch
  // them at once.
  worker_->setMaxThreadCount(1);
  worker_->setExpiryTimeout(-1);
}

// Blocks until the queued and running jobs are done, which can take as long as hashing a large
// pack.
QwenModelStore::~QwenModelStore() { worker_->waitForDone(); }

QString QwenModelStore::defaultModelsRoot() {
  const QString data = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative value is ignored, as the XDG rules ask. "/data" gives "/data/Pimo/AI/Models";
  // without a usable value the folder lies under ".local/share" in the home.
  const QString base = !data.isEmpty() && QDir::isAbsolutePath(data) ? data
                                                                      : QDir(QDir::homePath()).filePath(QStringLiteral(".local/share"));
  return QDir(base).filePath(QStringLiteral("Pimo/AI/Models"));
}

Task<std::optional<InstalledQwenModel>> QwenModelStore::installedModel() {
  auto state = state_;
  std::function<std::optional<InstalledQwenModel>()> work = [state] { return state->installed(); };
  return onStoreWorker(Unbound{}, worker_.get(), std::move(work));
}

Task<InstalledQwenModel> QwenModelStore::loadVerifiedModel(QString directory) {
  auto state = state_;
  std::function<InstalledQwenModel()> work = [state, directory] { return state->verify(directory).model; };
  return onStoreWorker(Unbound{}, worker_.get(), std::move(work));
}

Task<void> QwenModelStore::invalidateCache() {
  auto state = state_;
  // Clearing goes through the worker too: it waits behind jobs queued earlier and cannot pull the
  // cache from under one that is running.
  std::function<void()> work = [state] {
    state->cached.reset();
    state->cachedManifestModified.reset();
  };
  return onStoreWorker(Unbound{}, worker_.get(), std::move(work));
}

QwenModelStore::Counters QwenModelStore::counters() const {
  // Three separate loads, so while a job runs the figures may belong to slightly different
  // moments.
  return {state_->verifications.load(), state_->filesHashed.load(), state_->bytesHashed.load()};
}

}  // namespace pimo::ui
