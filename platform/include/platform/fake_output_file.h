#pragma once

#include <memory>

#include "platform/files.h"

namespace tovrin::platform {

// Wraps a real output file and fails once `failAfterBytes` bytes have gone through
// (writing the bytes up to that point, as a full disk would), or fails the flush.
class FaultyOutputFile final : public OutputFile {
 public:
  struct Faults {
    qint64 failAfterBytes = -1;  // -1: writes never fail
    bool failSync = false;
  };

  FaultyOutputFile(std::unique_ptr<OutputFile> inner, Faults faults);

  FileStatus write(QByteArrayView data) override;
  FileStatus sync() override;
  FileStatus close() override;

  // A decorator for AtomicFileWriter that applies `faults` to every file.
  static AtomicFileWriter::Decorator decorator(Faults faults);

 private:
  std::unique_ptr<OutputFile> inner_;
  Faults faults_;
  qint64 written_ = 0;
};

}  // namespace tovrin::platform
