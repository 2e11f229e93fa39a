/*
 * Checks ParseTncSource on source strings as a configuration file or the command line would give
 * them. An accepted string must write back through Uri() in normal form, with the default TCP port
 * 8001 or the default baud 9600 filled in. A refused string must return no value and leave an
 * error holding a given phrase.
 */
#include "live/tnc_source.h"

#include <gtest/gtest.h>

#include <string>

namespace tervalis {
namespace {

TEST(TncSourceTest, ReadsWhatConfIniAndTheCommandLineWrite) {
  struct Case {
    const char* text;
    const char* uri;  // as written back; nullptr when refused
    const char* error_part = "";
  };
  // IPv6 hosts keep their brackets and zone. A host with a scheme inside is refused rather than
  // read as a name. An empty port counts as out of range, and a serial device must be an absolute
  // path.
  const Case cases[] = {
      {"tcp://127.0.0.1:8001", "tcp://127.0.0.1:8001"},
      {"tcp://localhost", "tcp://localhost:8001"},
      {"tcp://tnc.local:8100", "tcp://tnc.local:8100"},
      {"tcp://[::1]:8001", "tcp://[::1]:8001"},
      {"tcp://[fe80::1%eth0]:8001", "tcp://[fe80::1%eth0]:8001"},
      {"serial:///dev/ttyUSB0?baud=9600", "serial:///dev/ttyUSB0?baud=9600"},
      {"serial:///dev/ttyS0", "serial:///dev/ttyS0?baud=9600"},
      // What an older window stored for a source typed into the host field.
      {"tcp://[tcp://127.0.0.1:18001]:8001", nullptr, "holds a scheme"},
      {"tcp://tcp://127.0.0.1:18001", nullptr, "holds a scheme"},
      {"tcp://127.0.0.1/kiss", nullptr, "not a name or an address"},
      {"tcp://tnc host:8001", nullptr, "not a name or an address"},
      {"tcp://-tnc:8001", nullptr, "not a name or an address"},
      {"tcp://[::1%]:8001", nullptr, "not a name or an address"},
      {"tcp://:8001", nullptr, "no host"},
      {"tcp://127.0.0.1:0", nullptr, "1 to 65535"},
      {"tcp://127.0.0.1:99999", nullptr, "1 to 65535"},
      {"tcp://127.0.0.1:", nullptr, "1 to 65535"},
      {"serial://?baud=9600", nullptr, "no device"},
      {"serial://ttyUSB0", nullptr, "a path such as /dev/ttyUSB0"},
      {"serial://tcp://127.0.0.1:8001", nullptr, "holds a scheme"},
      {"serial:///dev/ttyUSB0?baud=20", nullptr, "50 to 4000000"},
      {"127.0.0.1:8001", nullptr, "tcp://HOST:PORT"},
  };
  // A refused case passes when its phrase appears anywhere in the error, so messages may hold more
  // text around it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<TncSource> source = ParseTncSource(c.text, &error);
    if (c.uri == nullptr) {
      EXPECT_FALSE(source);
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
      continue;
    }
    // An accepted case must leave the returned source set, and the stream shows the error if it is
    // not.
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->Uri(), c.uri);
  }
}

}  // namespace
}  // namespace tervalis
