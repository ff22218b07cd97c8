#pragma once
// The registry of analyzer chains by tokenizer name. Clones of a manager
// share one registry; `get` hands out copies of a chain, so indexing threads
// and query parsing use their chains without any lock.

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "sarnix/tokenizer/analyzer_chain.h"

namespace sarnix {

class TokenizerManager {
 public:
  // An empty registry.
  TokenizerManager();

  // A new registry holding, in this order: "raw" (whole text), "default"
  // (simple, tokens under 40 bytes, lower-cased), "en_stem" (as "default",
  // then English stemming) and "whitespace" (ASCII white-space separated).
  static TokenizerManager make_default();

  // Stores chain under name (an owned copy), replacing any earlier chain.
  void register_tokenizer(std::string_view name, AnalyzerChain chain);

  // A copy of the chain registered under exactly this name, or nullopt.
  std::optional<AnalyzerChain> get(std::string_view name) const;

 private:
  struct Registry {
    mutable std::shared_mutex lock;
    std::map<std::string, AnalyzerChain, std::less<>> chains;
  };
  std::shared_ptr<Registry> registry_;
};

}  // namespace sarnix
