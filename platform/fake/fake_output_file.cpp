/*
 * Passes writes, flushes and closes to the wrapped file, counting the bytes written so that a
 * chosen write or every sync can fail.
 */
#include "platform/fake_output_file.h"

namespace tovrin::platform {

FaultyOutputFile::FaultyOutputFile(std::unique_ptr<OutputFile> inner, Faults faults)
    : inner_(std::move(inner)), faults_(faults) {}

FileStatus FaultyOutputFile::write(QByteArrayView data) {
  // With a limit of 10 and 8 bytes written, 5 more pass on 2 and fail; a write that ends exactly
  // at 10 succeeds.
  if (faults_.failAfterBytes >= 0 && written_ + data.size() > faults_.failAfterBytes) {
    const qsizetype room = static_cast<qsizetype>(faults_.failAfterBytes - written_);
    if (room > 0) {
      inner_->write(data.first(room));
      written_ += room;
    }
    return FileStatus::failure(QStringLiteral("write: No space left on device (injected)"));
  }
  FileStatus status = inner_->write(data);
  if (status) {
    written_ += data.size();
  }
  return status;
}

FileStatus FaultyOutputFile::sync() {
  if (faults_.failSync) {
    return FileStatus::failure(QStringLiteral("fsync: Input/output error (injected)"));
  }
  return inner_->sync();
}

FileStatus FaultyOutputFile::close() { return inner_->close(); }

AtomicFileWriter::Decorator FaultyOutputFile::decorator(Faults faults) {
  // The faults are captured by value, and each wrapped file starts its own count at 0.
  return [faults](std::unique_ptr<OutputFile> inner) -> std::unique_ptr<OutputFile> {
    return std::make_unique<FaultyOutputFile>(std::move(inner), faults);
  };
}

}  // namespace tovrin::platform
