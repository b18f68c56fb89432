// How each entry reaches the archive: a libzip source that reads a file
// when libzip asks for its data, or one that hands over what the packer has
// deflated, and the entry's name, times, owner and mode.
#include "archive/ZipEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/ZipExtra.h"
#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "platform/SourceStamp.h"

namespace archive {
namespace {

// A libzip source that reads one file when libzip asks for its data, which
// happens inside zip_close. It prints the "adding" line at that moment, so
// the caller's print callback sees each file just before it is read.
struct FileSource {
  const Printer* print = nullptr;
  Failure* failure = nullptr;
  Thrown* thrown = nullptr;
  PackTally* tally = nullptr;
  Planned item;
  int fd = -1;
  std::uint64_t read = 0;  // bytes read since it was opened
  platform::SourceStamp stamp;  // the file at open
  zip_error_t error {};
};

zip_int64_t fileSourceCommand(FileSource* src, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      (*src->print)("  adding: " + src->item.entry);
      if (src->item.folder) return 0;
      // O_NONBLOCK: a name that became a FIFO since it was listed must not block.
      int fd = ::open(src->item.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) {
        int e = errno;
        zip_error_set(&src->error, ZIP_ER_OPEN, e);
        src->failure->SetUnopened(src->item.path, std::strerror(e),
                                  "zip error: could not open " + src->item.path + ": " + std::strerror(e));
        return -1;
      }
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        zip_error_set(&src->error, ZIP_ER_OPEN, EINVAL);
        src->failure->SetUnopened(src->item.path, platform::fileops::kNotRegularAnyMore,
                                  std::string("zip error: ") + platform::fileops::kNotRegularAnyMore + ": " +
                                      src->item.path);
        return -1;
      }
      if (!src->item.st.Same(st)) {
        ::close(fd);
        zip_error_set(&src->error, ZIP_ER_READ, 0);
        src->failure->SetChanged(src->item.path, "zip warning: " + src->item.path + " changed while it was read");
        return -1;
      }
      src->fd = fd;
      src->read = 0;
      src->stamp = platform::SourceStamp::Of(st);
      return 0;
    }
    case ZIP_SOURCE_READ: {
      if (src->fd < 0) return 0;
      if (int e = platform::fileops::InjectedFault("read", src->item.path)) {
        zip_error_set(&src->error, ZIP_ER_READ, e);
        src->failure->Set(zpresult::ReadError, "zip error: could not read " + src->item.path + ": " + std::strerror(e));
        return -1;
      }
      for (;;) {
        ssize_t n = ::read(src->fd, data, len);
        if (n > 0) {
          src->tally->Part(src->read += static_cast<std::uint64_t>(n));
          platform::Checkpoint("source-block");
        }
        // At its end only a file that held still is whole; one read past
        // its size at open is growing, maybe as fast as it is read.
        const bool grown = src->read > static_cast<std::uint64_t>(std::max<off_t>(src->stamp.size, 0));
        if ((n == 0 || grown) && !src->stamp.UnchangedAt(src->fd, src->read)) {
          zip_error_set(&src->error, ZIP_ER_READ, 0);
          src->failure->SetChanged(src->item.path, "zip warning: " + src->item.path + " changed while it was read");
          return -1;
        }
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        int e = errno;
        zip_error_set(&src->error, ZIP_ER_READ, e);
        src->failure->Set(zpresult::ReadError, "zip error: could not read " + src->item.path + ": " + std::strerror(e));
        return -1;
      }
    }
    case ZIP_SOURCE_CLOSE:
      if (src->fd >= 0) ::close(src->fd);
      src->fd = -1;
      src->tally->Whole(src->read, !src->item.folder);
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &src->error);
      if (!st) return -1;
      zip_stat_init(st);
      st->mtime = zipextra::DosTime(src->item.st.mtime);
      st->size = src->item.folder ? 0 : static_cast<zip_uint64_t>(src->item.st.size);
      st->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&src->error, data, len);
    case ZIP_SOURCE_FREE:
      if (src->fd >= 0) ::close(src->fd);
      zip_error_fini(&src->error);
      delete src;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

zip_int64_t fileSourceCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
  auto* src = static_cast<FileSource*>(userdata);
  return SourceStep(src->thrown, src->error, [&] { return fileSourceCommand(src, data, len, cmd); });
}

// A libzip source that hands over one entry already deflated by the packer.
struct PackedSource {
  const Printer* print = nullptr;
  Failure* failure = nullptr;
  Thrown* thrown = nullptr;
  PackTally* tally = nullptr;
  Packer* packer = nullptr;
  Job* job = nullptr;
  int level = 6;
  zip_error_t error {};
};

zip_int64_t packedSourceCommand(PackedSource* src, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_OPEN: (*src->print)("  adding: " + src->job->item.entry); return 0;
    case ZIP_SOURCE_READ: {
      zip_int64_t n = src->packer->Read(*src->job, static_cast<unsigned char*>(data), len, *src->failure);
      if (n < 0) zip_error_set(&src->error, src->failure->result == zpresult::OpenError ? ZIP_ER_OPEN : ZIP_ER_READ, 0);
      else src->tally->Part(src->job->size);
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      if (src->job->finished) src->tally->Whole(src->job->size, true);
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &src->error);
      if (!st) return -1;
      const Job& job = *src->job;
      zip_stat_init(st);
      st->mtime = zipextra::DosTime(job.item.st.mtime);
      st->comp_method = ZIP_CM_DEFLATE;
      st->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
      // Until the data is read, the size is the one listed; then the true one.
      st->size = job.finished ? job.size : static_cast<zip_uint64_t>(job.item.st.size);
      if (job.finished) {
        st->crc = static_cast<zip_uint32_t>(job.crc);
        st->valid |= ZIP_STAT_CRC;
      }
      return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      auto* a = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &src->error);
      if (!a) return -1;
      zip_file_attributes_init(a);
      // The deflate level bits, as libzip's own deflate sets them.
      a->general_purpose_bit_flags = src->level < 3 ? (2 << 1) : src->level > 7 ? (1 << 1) : 0;
      a->general_purpose_bit_mask = 0x0006;
      a->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
      return 0;
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&src->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&src->error);
      delete src;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_GET_FILE_ATTRIBUTES, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

zip_int64_t packedSourceCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
  auto* src = static_cast<PackedSource*>(userdata);
  return SourceStep(src->thrown, src->error, [&] { return packedSourceCommand(src, data, len, cmd); });
}

zip_uint32_t externalAttributesOf(const Planned& p) {
  zip_uint32_t mode = p.st.mode & 0xFFFF;
  zip_uint32_t attr = mode << 16;
  if (p.folder) attr |= 0x10;  // the DOS folder bit, for readers that look only there
  if (!(mode & S_IWUSR)) attr |= 0x01;
  return attr;
}

}  // namespace

bool AddEntry(zip_t* za, const Planned& p, bool update, int level, const Printer& print, Failure& failure,
              Thrown& thrown, Packer& packer, PackTally& tally) {
  zip_int64_t existing = zip_name_locate(za, p.entry.c_str(), ZIP_FL_ENC_RAW);
  if (update && existing >= 0) {
    zip_stat_t zs;
    const auto at = static_cast<zip_uint64_t>(existing);
    if (zip_stat_index(za, at, 0, &zs) == 0 && (zs.valid & ZIP_STAT_MTIME)) {
      // Entries without the extended time keep times to two seconds.
      if (auto exact = zipextra::ModificationTime(za, at, zs.mtime)) {
        if (p.st.mtime <= *exact) return true;
      } else if ((p.st.mtime & ~static_cast<time_t>(1)) <= zs.mtime) {
        return true;
      }
    }
  }
  // Files with data go to the packer; folders, stored and empty files are
  // read by libzip itself.
  bool packed = !p.folder && level != 0 && p.st.size > 0;
  PackedSource* packedCtx = nullptr;
  zip_source_t* src = nullptr;
  if (packed) {
    packedCtx = new PackedSource;
    packedCtx->print = &print;
    packedCtx->failure = &failure;
    packedCtx->thrown = &thrown;
    packedCtx->tally = &tally;
    packedCtx->packer = &packer;
    packedCtx->level = level;
    zip_error_init(&packedCtx->error);
    src = zip_source_function(za, packedSourceCallback, packedCtx);
    if (!src) {
      zip_error_fini(&packedCtx->error);
      delete packedCtx;
      return false;
    }
  } else {
    auto* ctx = new FileSource;
    ctx->print = &print;
    ctx->failure = &failure;
    ctx->thrown = &thrown;
    ctx->tally = &tally;
    ctx->item = p;
    zip_error_init(&ctx->error);
    src = zip_source_function(za, fileSourceCallback, ctx);
    if (!src) {
      zip_error_fini(&ctx->error);
      delete ctx;
      return false;
    }
  }
  zip_int64_t index;
  if (existing >= 0) {
    if (zip_file_replace(za, static_cast<zip_uint64_t>(existing), src, 0) != 0) {
      zip_source_free(src);
      return false;
    }
    index = existing;
  } else {
    index = zip_file_add(za, p.entry.c_str(), src, 0);
    if (index < 0) {
      zip_source_free(src);
      return false;
    }
  }
  auto i = static_cast<zip_uint64_t>(index);
  if (packed) packedCtx->job = packer.Add(p, i);
  bool store = p.folder || level == 0;
  if (zip_set_file_compression(za, i, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                               store ? 0 : static_cast<zip_uint32_t>(level)) != 0)
    return false;
  if (!zipextra::SetFields(za, i, p.st.mtime, p.st.uid, p.st.gid)) return false;
  if (zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, externalAttributesOf(p)) != 0) return false;
  return true;
}

}  // namespace archive
