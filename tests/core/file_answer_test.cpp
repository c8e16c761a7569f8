/*
 * Checks how a requested byte range of a file becomes an HTTP answer. part_for turns the range
 * text and the file size into a status, offset, length and content range, and answer gives the
 * matching response headers. A range that cannot be understood counts as absent and yields the
 * whole file with 200, while a well-formed one that covers no byte of the file yields 416.
 */
#include "core/file_answer.h"

#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>

using namespace parlevo::core::file_answer;
namespace http = boost::beast::http;

// Both ends of a range are inclusive, so the length is end - start + 1: "0-99" gives 100 bytes. A
// suffix counts back from the end: "-10" of 1000 starts at 990. An end past the file is cut to its
// last byte, so "990-2000" keeps 990 to 999, 10 bytes.
TEST(FileAnswerRange, OneRangeOfTheFile) {
  struct Case {
    const char* range;
    std::uint64_t size;
    unsigned status;
    std::uint64_t offset, length;
    const char* content_range;
  } cases[] = {
      {"", 1000, 200, 0, 1000, ""},
      {"bytes=0-99", 1000, 206, 0, 100, "bytes 0-99/1000"},
      {"bytes=0-", 1000, 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=990-2000", 1000, 206, 990, 10, "bytes 990-999/1000"},  // the end clamped to the file
      {"bytes=999-999", 1000, 206, 999, 1, "bytes 999-999/1000"},
      {"bytes=-10", 1000, 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-5000", 1000, 206, 0, 1000, "bytes 0-999/1000"},  // a suffix longer than the file
      {"Bytes = 5 - 9 ", 1000, 206, 5, 5, "bytes 5-9/1000"},
      {"bytes=1000-", 1000, 416, 0, 0, "bytes */1000"},  // starts at the end
      {"bytes=5000-6000", 1000, 416, 0, 0, "bytes */1000"},
      {"bytes=-0", 1000, 416, 0, 0, "bytes */1000"},
      {"bytes=0-", 0, 416, 0, 0, "bytes */0"},  // nothing of an empty file
      {"bytes=-1", 0, 416, 0, 0, "bytes */0"},
      // Ignored: the whole file.
      {"", 0, 200, 0, 0, ""},
      {"bytes=0-1,5-6", 1000, 200, 0, 1000, ""},  // several ranges
      {"items=0-1", 1000, 200, 0, 1000, ""},
      {"bytes=9-5", 1000, 200, 0, 1000, ""},  // the end before the start
      {"bytes=-", 1000, 200, 0, 1000, ""},
      {"bytes=abc", 1000, 200, 0, 1000, ""},
      {"bytes=+1-2", 1000, 200, 0, 1000, ""},
      {"bytes=1-0x10", 1000, 200, 0, 1000, ""},
      {"bytes=99999999999999999999-", 1000, 200, 0, 1000, ""},  // does not fit
      {"bytes 0-1", 1000, 200, 0, 1000, ""},
  };
  for (const Case& c : cases) {
    Part p = part_for(c.range, c.size);
    EXPECT_EQ(p.status, c.status) << c.range << " of " << c.size;
    EXPECT_EQ(p.offset, c.offset) << c.range;
    EXPECT_EQ(p.length, c.length) << c.range;
    EXPECT_EQ(p.content_range, c.content_range) << c.range;
  }
}

TEST(FileAnswerRange, HeadersOfEachAnswer) {
  // The descriptor is a default one: the expected headers follow from the size passed in, 1000,
  // not from a file on disk.
  Response whole = answer(Descriptor(), 1000, "", "audio/wav", 11, true);
  EXPECT_EQ(whole.result(), http::status::ok);
  EXPECT_EQ(whole[http::field::accept_ranges], "bytes");
  EXPECT_EQ(whole[http::field::content_length], "1000");
  EXPECT_EQ(whole[http::field::content_type], "audio/wav");
  EXPECT_EQ(whole.count(http::field::content_range), 0u);

  Response part = answer(Descriptor(), 1000, "bytes=10-19", "audio/wav", 11, true);
  EXPECT_EQ(part.result(), http::status::partial_content);
  EXPECT_EQ(part[http::field::content_range], "bytes 10-19/1000");
  // Bytes 10 to 19 inclusive make 10, so the length is the part's and not the file's.
  EXPECT_EQ(part[http::field::content_length], "10");
  EXPECT_EQ(part[http::field::accept_ranges], "bytes");

  Response none = answer(Descriptor(), 1000, "bytes=2000-", "audio/wav", 11, false);
  EXPECT_EQ(none.result(), http::status::range_not_satisfiable);
  EXPECT_EQ(none[http::field::content_range], "bytes */1000");
  EXPECT_EQ(none[http::field::content_length], "0");
  EXPECT_FALSE(none.keep_alive());
}
