/*
 * Implements the shared registry of analyzer chains. register_tokenizer takes the registry's lock
 * exclusively and stores or replaces a chain, while get takes it shared and hands back a
 * box_clone, so no caller ever holds a reference into the map. make_default fills a fresh registry
 * with four chains built from the base tokenizers and filters. A failure to acquire the lock ends
 * in an assertion rather than an error value.
 */
#include "sarnix/tokenizer/tokenizer_manager.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "sarnix-common/owned_bytes.h"
#include "sarnix/tokenizer/filters.h"
#include "sarnix/tokenizer/tokenizers.h"

namespace sarnix {

namespace {

// The length handed to RemoveLongFilter in both the "default" and "en_stem" chains.
constexpr size_t kDefaultTokenLengthLimit = 40;

// Being [[noreturn]], this lets the callers run past their catch only once the lock is actually
// held.
[[noreturn]] void lock_failed() {
  common::assertion_failed("Acquiring the lock should never fail");
}

// English is part of every build of the stemming library.
Stemmer english_stemmer() {
  // An empty result would mean the stemming library lacks English, which is treated as a broken
  // build.
  auto stemmer = Stemmer::create(Language::English);
  if (!stemmer) {
    common::assertion_failed("the English stemmer is missing from the stemming library");
  }
  return std::move(*stemmer);
}

}  // namespace

TokenizerManager::TokenizerManager() : registry_(std::make_shared<Registry>()) {}

TokenizerManager TokenizerManager::make_default() {
  TokenizerManager manager;
  manager.register_tokenizer("raw", AnalyzerChain(std::make_unique<RawTokenizer>()));
  manager.register_tokenizer("default", AnalyzerChain::builder(SimpleTokenizer())
                                            .filter(RemoveLongFilter(kDefaultTokenLengthLimit))
                                            .filter(LowerCaser())
                                            .build());
  manager.register_tokenizer("en_stem", AnalyzerChain::builder(SimpleTokenizer())
                                            .filter(RemoveLongFilter(kDefaultTokenLengthLimit))
                                            .filter(LowerCaser())
                                            .filter(english_stemmer())
                                            .build());
  manager.register_tokenizer("whitespace", AnalyzerChain(std::make_unique<WhitespaceTokenizer>()));
  return manager;
}

void TokenizerManager::register_tokenizer(std::string_view name, AnalyzerChain chain) {
  // The lock is deferred so that locking happens inside the try, turning a std::system_error into
  // lock_failed; insert_or_assign then overwrites any chain already under the same name.
  std::unique_lock guard(registry_->lock, std::defer_lock);
  try {
    guard.lock();
  } catch (const std::system_error&) {
    lock_failed();
  }
  registry_->chains.insert_or_assign(std::string(name), std::move(chain));
}

std::optional<AnalyzerChain> TokenizerManager::get(std::string_view name) const {
  std::shared_lock guard(registry_->lock, std::defer_lock);
  try {
    guard.lock();
  } catch (const std::system_error&) {
    lock_failed();
  }
  // The std::less<> comparator makes this lookup transparent, so the string_view is compared
  // directly without building a std::string key.
  auto it = registry_->chains.find(name);
  if (it == registry_->chains.end()) {
    return std::nullopt;
  }
  return it->second.box_clone();
}

}  // namespace sarnix
