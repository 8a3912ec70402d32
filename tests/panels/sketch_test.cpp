// sketch_test.cpp - the visitor sketch: SipHash's reference values, the
// estimate within its bound from a handful of visitors to a million, a
// merge equal to the sketch of the union whatever the order and however
// often, the text form read back and texts that are none refused, and the
// key's file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>

#include "files.h"
#include "sketch.h"

namespace {

using panels::VisitorKey;
using panels::VisitorSketch;

VisitorKey testKey() {
  uint8_t k[16];
  for (int i = 0; i < 16; i++) k[i] = (uint8_t)(i * 7 + 3);
  VisitorKey key;
  key.set(k);
  return key;
}

// The visitors first .. first + n - 1, as addresses under one agent.
void addVisitors(VisitorSketch *s, const VisitorKey &key, uint64_t first, uint64_t n) {
  char address[32];
  for (uint64_t i = first; i < first + n; i++) {
    snprintf(address, sizeof address, "10.%u.%u.%u", (unsigned)(i >> 16) & 255,
             (unsigned)(i >> 8) & 255, (unsigned)i & 255);
    s->addHash(key.hash(address, i >> 24 ? "Agent/2" : "Agent/1"));
  }
}

TEST(SipHash, GivesTheReferenceValues) {
  // The reference implementation's vectors: key 00..0f, message 00..(n-1).
  uint8_t key[16], msg[64];
  for (int i = 0; i < 16; i++) key[i] = (uint8_t)i;
  for (int i = 0; i < 64; i++) msg[i] = (uint8_t)i;
  EXPECT_EQ(panels::sipHash24(key, msg, 0), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(panels::sipHash24(key, msg, 1), 0x74f839c593dc67fdULL);
  EXPECT_EQ(panels::sipHash24(key, msg, 8), 0x93f5f5799a932462ULL);
  EXPECT_EQ(panels::sipHash24(key, msg, 15), 0xa129ca6149be45e5ULL);
}

TEST(VisitorSketch, EstimatesWithinItsBoundAtEverySize) {
  VisitorKey key = testKey();
  // Exact while few; within 2% (about 2.5 standard errors) beyond.
  struct Case {
    uint64_t visitors;
    double within;
  } cases[] = {{0, 0},       {1, 0.5},     {10, 0.5},     {100, 1.5},    {1000, 15},
               {5000, 100},  {20000, 400}, {60000, 1200}, {200000, 4000},
               {1000000, 20000}};
  for (const Case &c : cases) {
    VisitorSketch s;
    addVisitors(&s, key, 0, c.visitors);
    // Each visitor a second time changes nothing.
    addVisitors(&s, key, 0, c.visitors / 2);
    EXPECT_NEAR(s.estimate(), (double)c.visitors, c.within) << c.visitors << " visitors";
  }
}

TEST(VisitorSketch, MergesToTheSketchOfTheUnion) {
  VisitorKey key = testKey();
  struct Case {
    uint64_t a, b, overlap;  // a's and b's visitors, overlap of them shared
  } cases[] = {{3, 4, 1}, {100, 5000, 50}, {3000, 3000, 2000}, {50000, 10, 10},
               {80000, 90000, 40000}};
  for (const Case &c : cases) {
    VisitorSketch a, b, both;
    addVisitors(&a, key, 0, c.a);
    addVisitors(&b, key, c.a - c.overlap, c.b);
    addVisitors(&both, key, 0, c.a + c.b - c.overlap);
    VisitorSketch ab = a, ba = b;
    ab.merge(b);
    ba.merge(a);
    EXPECT_EQ(ab.estimate(), both.estimate()) << c.a << "+" << c.b;
    EXPECT_EQ(ba.estimate(), both.estimate()) << c.a << "+" << c.b;
    // Merged again, and with itself: the same.
    ab.merge(b);
    ab.merge(ab);
    EXPECT_EQ(ab.estimate(), both.estimate()) << c.a << "+" << c.b;
  }
}

TEST(VisitorSketch, ReadsBackWhatItWrote) {
  VisitorKey key = testKey();
  for (uint64_t n : {0, 1, 17, 4096, 4200, 100000}) {
    VisitorSketch s, back;
    addVisitors(&s, key, 0, n);
    std::string text = s.encode();
    EXPECT_LE(text.size(), VisitorSketch::kMaxText) << n;
    ASSERT_TRUE(back.decode(text)) << n;
    EXPECT_EQ(back.encode(), text) << n;
    EXPECT_EQ(back.estimate(), s.estimate()) << n;
  }
}

TEST(VisitorSketch, RefusesTextsThatAreNoSketch) {
  std::string dense = "D" + std::string(VisitorSketch::kRegisters, 'A');
  const char *const bad[] = {
      "",            // nothing
      "X",           // no form
      "SAAAA",       // value 0 is no entry
      "SAAABAA",     // not four characters an entry
      "SAABBAAAB",   // indexes not rising (1, then 0)
      "SAAABAAAB",   // an index twice
      "SAA AB",      // a character outside the alphabet
      "S_AAB",       // bits beyond index and value
  };
  VisitorSketch s;
  EXPECT_TRUE(s.decode("SAAABAABB"));  // index 0 and 1, value 1 each
  EXPECT_NEAR(s.estimate(), 2.0, 0.01);
  for (const char *text : bad) EXPECT_FALSE(s.decode(text)) << text;
  EXPECT_NEAR(s.estimate(), 2.0, 0.01);  // unchanged by what it refused
  EXPECT_FALSE(s.decode(""));
  EXPECT_TRUE(s.decode(dense));
  EXPECT_FALSE(s.decode(dense.substr(1)));           // a register short
  EXPECT_FALSE(s.decode(dense + "A"));               // one too many
  dense[5] = '_';                                    // value 63, above 51
  EXPECT_FALSE(s.decode(dense));
}

TEST(VisitorKey, IsMadeOnceReadBackAndKeptPrivate) {
  testfiles::TempDir dir("/tmp/urlstat-key");
  ASSERT_TRUE(dir.ok());
  std::string path = dir.path() + "/state/urlstat/visitor.key";
  VisitorKey first, second;
  std::string error;
  ASSERT_TRUE(first.load(path, &error)) << error;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(second.load(path, &error)) << error;
  EXPECT_EQ(first.fingerprint(), second.fingerprint());
  EXPECT_EQ(first.hash("10.0.0.1", "A"), second.hash("10.0.0.1", "A"));
  EXPECT_NE(first.fingerprint(), testKey().fingerprint());
  // Address and agent are kept apart: "1" + "0A" is not "10" + "A".
  EXPECT_NE(first.hash("1", "0A"), first.hash("10", "A"));
  // A log without agents (Common format) hashes the address alone.
  EXPECT_EQ(first.hash("10.0.0.1", std::string_view()), first.hash("10.0.0.1", ""));

  chmod(path.c_str(), 0644);
  EXPECT_FALSE(second.load(path, &error));
  EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
  chmod(path.c_str(), 0600);
  std::ofstream(path, std::ios::trunc) << "not a key\n";
  EXPECT_FALSE(second.load(path, &error));
  std::string link = dir.path() + "/link.key";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(second.load(link, &error));
}

} // namespace
