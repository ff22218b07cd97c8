#pragma once
// The I/O error that every engine layer below the error enumeration returns:
// a kind and either an operating-system error number or a fixed text.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sarnix::common {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  WriteZero,
  Interrupted,
  Unsupported,
  OutOfMemory,
  Other,
};

// Name of a kind as shown in debug texts ("NotFound", "InvalidData", ...).
const char* io_error_kind_name(IoErrorKind kind);

// The platform's text for an OS error number followed by " (os error N)".
std::string os_error_text(int code);

// A text in double quotes with quotes, backslashes and control characters
// escaped, as debug texts show texts and paths.
std::string quote_debug(std::string_view text);

// An error that an I/O error carries as its cause: its display and debug
// texts, as the layer that raised it shows them.
struct IoErrorCause {
  std::string display;
  std::string debug;
};

class IoError {
 public:
  // An error from the operating system; the kind is derived from the number.
  static IoError from_os(int code);
  // An error with a kind and a fixed text.
  static IoError with_message(IoErrorKind kind, std::string message);
  // An error with a kind that carries another error as its cause; its text
  // is the cause's display text.
  static IoError with_cause(IoErrorKind kind, IoErrorCause cause);

  IoErrorKind kind() const { return kind_; }
  std::optional<int> os_code() const { return os_code_; }
  // The fixed text (the cause's display text when there is a cause); empty
  // for OS errors.
  const std::string& message() const { return message_; }
  // The carried error, or null when there is none.
  const IoErrorCause* cause() const { return cause_.get(); }

  // The display text: the OS text with " (os error N)", or the fixed text.
  std::string display() const;
  // The debug text: Os { code: N, kind: K, message: "..." } or
  // Custom { kind: K, error: "..." }, where a carried error shows its own
  // debug text instead of the quoted text; the alternate form puts one field
  // per line, indented by four blanks.
  std::string debug(bool alternate = false) const;

 private:
  IoErrorKind kind_ = IoErrorKind::Other;
  std::optional<int> os_code_;
  std::string message_;
  std::shared_ptr<const IoErrorCause> cause_;
};

// The UnexpectedEof error "failed to fill whole buffer" of a read that found
// fewer bytes than it needs.
IoError fill_whole_buffer_error();
// The WriteZero error "failed to write whole buffer" of a write that took
// no byte.
IoError write_whole_buffer_error();

// An I/O error held by reference count, as error values carry it.
using SharedIoError = std::shared_ptr<const IoError>;

template <class T>
using IoResult = std::expected<T, IoError>;

}  // namespace sarnix::common
