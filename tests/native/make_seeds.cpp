// Writes the fuzz target's seed corpus into the directory given: streams of
// the independent encoder in all six modes for small inputs of every kind,
// the documented example streams, each with a few supply splits and sinks.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "testdata.h"

// Turns a short list of hex streams and a sweep of encoder settings, data kinds and sizes into
// numbered files. Both sources pass through put, which shares the counter n with the closing
// message, so file names follow loop order. A wrong argument count returns 2, and a failed write
// ends the program with 1.
int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  int n = 0;
  auto put = [&](const std::vector<uint8_t> &v) {
    char name[32];
    snprintf(name, sizeof name, "/seed-%04d", n++);
    FILE *f = fopen((dir + name).c_str(), "wb");
    // A null f stops the chain before fwrite, and fclose is tested because buffered bytes may fail
    // only then.
    if (!f || fwrite(v.data(), 1, v.size(), f) != v.size() || fclose(f) != 0) {
      perror(name);
      exit(1);
    }
  };
  const char *examples[] = {"00 04 82 08 CD 11 F0 0F",    "01 04 62 D4 39 02 FE 01",
                        "00 04 82 08 FD 08 F8 07",    "00 04 82 08 7D 09 F8 07",
                        "00 06 82 08 19 DA 0D F8 07", "02", "00 07", "01 06"};
  for (const char *s : examples) {
    put(fuzz_input::make({0}, 0, testdata::hex(s)));
    put(fuzz_input::make({}, 4, testdata::hex(s)));
  }
  const unsigned types[] = {0, 1}, dicts[] = {1024, 2048, 4096};
  const size_t sizes[] = {0, 20, 300, 3000, 5000};
  const testdata::kind kinds[] = {testdata::kind::noise, testdata::kind::text,
                                  testdata::kind::runs, testdata::kind::records};
  int variant = 0;
  for (unsigned t : types)
    for (unsigned d : dicts)
      for (testdata::kind k : kinds)
        for (size_t size : sizes) {
          testdata::bytes stream = testdata::compress(testdata::make(k, size, size + d), t, d);
          if (stream.size() > 6000) continue;
          // Only kept streams advance variant. Five sizes against four wrappings shift the pairing
          // by one per kind: if none is skipped, size 0 gets case 0 for noise and case 1 for text.
          switch (variant++ % 4) {
            case 0: put(fuzz_input::make({0}, 0, stream)); break;
            case 1: put(fuzz_input::make({}, 0, stream)); break;
            case 2: put(fuzz_input::make({6, 200, 1, 241}, 7, stream)); break;
            default: put(fuzz_input::make({2, 9}, 4, stream)); break;
          }
        }
  printf("%d seeds in %s\n", n, dir.c_str());
  return 0;
}
