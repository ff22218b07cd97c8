/*
 * Defines the two lock files of an index folder and builds and prints DeleteFileError values.
 */
#include "sarnix/directory/directory.h"

namespace sarnix {

namespace fs = std::filesystem;

// A function-local static is built once, on the first call, and every caller gets that same
// object.
const Lock& index_writer_lock() {
  static const Lock lock{".sarnix-writer.lock", false};
  return lock;
}

const Lock& meta_lock() {
  // The blocking lock with no max_wait waits as long as it takes.
  static const Lock lock{".sarnix-meta.lock", true};
  return lock;
}

DeleteFileError DeleteFileError::file_does_not_exist(fs::path path) {
  DeleteFileError error;
  error.kind = Kind::FileDoesNotExist;
  error.path = std::move(path);
  return error;
}

DeleteFileError DeleteFileError::io(SharedIoError io_error, fs::path filepath) {
  DeleteFileError error;
  error.kind = Kind::IoError;
  error.io_error = std::move(io_error);
  error.path = std::move(filepath);
  return error;
}

std::string DeleteFileError::debug() const {
  // Only FileDoesNotExist prints its bare path; every other kind takes the IoError form and reads
  // io_error.
  if (kind == Kind::FileDoesNotExist) return "FileDoesNotExist(" + common::quote_debug(path.native()) + ")";
  return "IoError { io_error: " + io_error->debug() + ", filepath: " + common::quote_debug(path.native()) + " }";
}

}  // namespace sarnix
