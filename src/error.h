#pragma once
// The application's error value: a message with stacked context messages.
// Only the outermost message is ever shown to the user.

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Adds an outer context message; the new message becomes the outermost.
  Error& context(std::string outer) & {
    chain_.push_back(std::move(outer));
    return *this;
  }
  Error&& context(std::string outer) && {
    chain_.push_back(std::move(outer));
    return std::move(*this);
  }

  // The message the main routine prints after "error: ".
  const std::string& outermost() const { return chain_.back(); }

  // Every message, innermost first.
  const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that yields Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace velmora
