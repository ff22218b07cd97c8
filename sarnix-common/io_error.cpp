/*
 * Builds IoError values and their display and debug texts. An error is made by from_os,
 * with_message or with_cause. An OS error keeps only its number and kind, and its text is looked
 * up from the platform when display or debug runs. The other two keep a fixed text, and with_cause
 * also keeps the carried error's own texts. quote_debug, io_error_kind_name and strerror_r supply
 * the pieces that debug joins into an Os or a Custom form.
 */
#include "sarnix-common/io_error.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "sarnix-common/hex.h"

namespace sarnix::common {

namespace {

// Any number not listed becomes Other, but from_os still keeps the number itself for the texts.
IoErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    default: return IoErrorKind::Other;
  }
}

}  // namespace

std::string quote_debug(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          append_braced_unicode_escape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

const char* io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::Other: return "Other";
  }
  // Covers a value that is none of the enumerators.
  return "Other";
}

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// message_ is left empty; display and debug read the number instead.
IoError IoError::from_os(int code) {
  IoError error;
  error.kind_ = kind_of_errno(code);
  error.os_code_ = code;
  return error;
}

IoError IoError::with_message(IoErrorKind kind, std::string message) {
  IoError error;
  error.kind_ = kind;
  error.message_ = std::move(message);
  return error;
}

// The message is a copy of cause.display, so message() and display() give the cause's text. The
// cause sits behind a shared pointer, so copies of the error share one cause.
IoError IoError::with_cause(IoErrorKind kind, IoErrorCause cause) {
  IoError error = with_message(kind, cause.display);
  error.cause_ = std::make_shared<const IoErrorCause>(std::move(cause));
  return error;
}

IoError fill_whole_buffer_error() {
  return IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer");
}

IoError write_whole_buffer_error() {
  return IoError::with_message(IoErrorKind::WriteZero, "failed to write whole buffer");
}

std::string IoError::display() const {
  // An OS number wins over the message.
  if (os_code_) return os_error_text(*os_code_);
  return message_;
}

// Example: with_message(InvalidInput, "x") gives Custom { kind: InvalidInput, error: "x" }. The
// alternate form puts each field on its own line, ending with a comma.
std::string IoError::debug(bool alternate) const {
  // Fields in declaration order; the alternate form is one field per line.
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
  if (os_code_) {
    char buffer[256];
    // The message field is the bare platform text, quoted, without the " (os error N)" suffix that
    // display adds.
    const char* text = strerror_r(*os_code_, buffer, sizeof buffer);
    name = "Os";
    fields = {{"code", std::to_string(*os_code_)}, {"kind", io_error_kind_name(kind_)}, {"message", quote_debug(text)}};
  } else {
    name = "Custom";
    // A cause's debug text is inserted as it stands, not quoted.
    fields = {{"kind", io_error_kind_name(kind_)}, {"error", cause_ ? cause_->debug : quote_debug(message_)}};
  }
  std::string out = name;
  if (alternate) {
    out += " {\n";
    for (const auto& [key, value] : fields) out += "    " + key + ": " + value + ",\n";
    out += "}";
  } else {
    out += " { ";
    bool first = true;
    for (const auto& [key, value] : fields) {
      if (!first) out += ", ";
      first = false;
      out += key + ": " + value;
    }
    out += " }";
  }
  return out;
}

}  // namespace sarnix::common
