/*
 * Tests CountedSink, which passes writes to an inner ByteSink, borrowed or owned, and counts the
 * bytes that sink reports accepting. A scripted inner sink forces interruptions, short writes,
 * zero-byte writes and failures. These check how the whole-buffer loops retry, count and report
 * errors. Nested counters cover how counts stack, and an overclaiming sink covers a count past the
 * buffer.
 */
#include "sarnix-common/counting_sink.h"

#include <gtest/gtest.h>

#include <deque>

namespace sarnix::common {
namespace {

// Views the text's characters as bytes without copying, so the text must outlive the span.
ByteSpan as_bytes(std::string_view text) { return ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

// A sink driven by a script of outcomes: accept up to n bytes, be
// interrupted, or fail; once the script is over it accepts everything.
class ScriptedSink final : public ByteSink {
 public:
  struct Step {
    enum Kind { Accept, Interrupt, Fail } kind;
    size_t limit = 0;
  };
  explicit ScriptedSink(std::deque<Step> script = {}) : script_(std::move(script)) {}
  // Each call consumes one scripted step. Accept caps the write at its limit, so limit 0 takes
  // nothing; Interrupt and Fail write nothing.
  IoResult<size_t> write(ByteSpan data) override {
    ++calls;
    size_t n = data.size();
    if (!script_.empty()) {
      Step step = script_.front();
      script_.pop_front();
      if (step.kind == Step::Interrupt)
        return std::unexpected(IoError::with_message(IoErrorKind::Interrupted, "interrupted"));
      // An OS error, whose kind the case table expects to be Other.
      if (step.kind == Step::Fail) return std::unexpected(IoError::from_os(ENOSPC));
      n = std::min(n, step.limit);
    }
    written.append(reinterpret_cast<const char*>(data.data()), n);
    return n;
  }
  IoResult<void> flush() override {
    ++flushes;
    return {};
  }
  std::string written;
  int calls = 0;
  int flushes = 0;

 private:
  std::deque<Step> script_;
};

TEST(CountedSinkTest, CountsAcceptedBytes) {
  ScriptedSink inner;
  CountedSink sink(inner);
  ASSERT_TRUE(sink.write_all(as_bytes("abc")));
  // An empty write counts nothing; "x=42" then adds 4 bytes to reach 7.
  ASSERT_EQ(sink.write(ByteSpan()).value(), 0u);
  EXPECT_EQ(sink.count(), 3u);
  ASSERT_TRUE(sink.write_fmt("x=" + std::to_string(42)));
  ASSERT_TRUE(sink.flush());
  EXPECT_EQ(sink.count(), 7u);
  EXPECT_EQ(inner.written, "abcx=42");
  EXPECT_EQ(inner.flushes, 1);
  EXPECT_FALSE(sink.is_write_vectored());
}

TEST(CountedSinkTest, WholeBufferWrites) {
  using Step = ScriptedSink::Step;
  struct Case {
    const char* name;
    std::deque<Step> script;
    std::optional<IoErrorKind> error;
    uint64_t counted;
  };
  // Interrupted is retried without counting. The short writes of 1 and 2 bytes are followed by the
  // remaining 3 once the script ends. A zero-byte write ends with WriteZero, and a failure after 4
  // bytes leaves those 4 counted.
  const std::vector<Case> cases = {
      {"interrupted once then accepts", {{Step::Interrupt}}, std::nullopt, 6},
      {"short writes", {{Step::Accept, 1}, {Step::Accept, 2}}, std::nullopt, 6},
      {"accepts nothing", {{Step::Accept, 0}}, IoErrorKind::WriteZero, 0},
      {"fails after a piece", {{Step::Accept, 4}, {Step::Fail}}, IoErrorKind::Other, 4},
  };
  for (const Case& c : cases) {
    ScriptedSink inner(c.script);
    CountedSink sink(inner);
    auto result = sink.write_all(as_bytes("abcdef"));
    EXPECT_EQ(sink.count(), c.counted) << c.name;
    EXPECT_EQ(inner.written.size(), c.counted) << c.name;
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind(), *c.error) << c.name;
      if (*c.error == IoErrorKind::WriteZero) {
        EXPECT_EQ(result.error().display(), "failed to write whole buffer");
      }
    } else {
      EXPECT_TRUE(result) << c.name;
    }
  }
}

TEST(CountedSinkTest, SingleWriteErrorsAreNotCounted) {
  ScriptedSink inner(std::deque<ScriptedSink::Step>{{ScriptedSink::Step::Fail}});
  CountedSink sink(inner);
  // A single write that fails adds nothing to the count.
  EXPECT_FALSE(sink.write(as_bytes("abc")));
  EXPECT_EQ(sink.count(), 0u);
}

TEST(CountedSinkTest, VectoredWrites) {
  ScriptedSink inner;
  CountedSink sink(inner);
  const ByteSpan slices[] = {ByteSpan(), as_bytes("ab"), as_bytes("cd")};
  // One call writes only the first non-empty slice, "ab"; write_all_vectored then loops until both
  // slices are out.
  EXPECT_EQ(sink.write_vectored(slices).value(), 2u);
  EXPECT_EQ(sink.count(), 2u);
  EXPECT_EQ(inner.written, "ab");
  EXPECT_EQ(sink.write_vectored(std::span<const ByteSpan>()).value(), 0u);
  ASSERT_TRUE(sink.write_all_vectored(slices));
  EXPECT_EQ(inner.written, "ababcd");
  EXPECT_EQ(sink.count(), 6u);
}

TEST(CountedSinkTest, NestedSinksCountFromTheirOwnStart) {
  auto owned = std::make_unique<VecSink>();
  VecSink* bottom = owned.get();
  // This counter owns its sink, and into_inner hands that same sink back.
  CountedSink inner(std::move(owned));
  ASSERT_TRUE(inner.write_all(as_bytes("12345678")));
  // outer and outermost borrow the counter below them, so each counts only what passed through it
  // after it was made: inner has 8 + 5 = 13, the others 5.
  CountedSink outer(inner);
  CountedSink outermost(outer);
  ASSERT_TRUE(outermost.write_all(as_bytes("abcde")));
  EXPECT_EQ(inner.count(), 13u);
  EXPECT_EQ(outer.count(), 5u);
  EXPECT_EQ(outermost.count(), 5u);
  EXPECT_EQ(std::string(bottom->bytes().begin(), bottom->bytes().end()), "12345678abcde");
  std::unique_ptr<ByteSink> back = inner.into_inner();
  EXPECT_EQ(back.get(), bottom);
}

// A sink that claims one byte more than it was given: a broken sink.
class OverclaimingSink final : public ByteSink {
 public:
  IoResult<size_t> write(ByteSpan data) override { return data.size() + 1; }
  IoResult<void> flush() override { return {}; }
};

TEST(CountedSinkDeathTest, OverclaimingInnerSinkIsAnAssertion) {
  OverclaimingSink inner;
  CountedSink sink(inner);
  // A claimed count past the buffer stops the process in both the plain and the vectored loop,
  // each with its own message.
  EXPECT_DEATH((void)sink.write_all(as_bytes("abc")), "advancing IoSlice beyond its length");
  const ByteSpan slices[] = {as_bytes("ab")};
  EXPECT_DEATH((void)sink.write_all_vectored(slices), "advancing io slices beyond their length");
}

}  // namespace
}  // namespace sarnix::common
