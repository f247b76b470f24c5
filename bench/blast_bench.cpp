// Throughput of blast against the independent DCL decoder (libstorm's
// `explode`), in one process, on the same streams.
//
// It builds a ~100 MB record-like table in memory (fixed-width records of
// digits, codes, dates as text, spaces and Latin-1 names, like a mortality
// file), compresses it with libstorm's `implode` in binary/4096 and
// ascii/4096 mode, then decodes each stream several times with each
// decoder, alternating, checks that every decode gives back the table, and
// prints the median throughput of each (MB of output per second) and the
// ratio blast/explode (the median of the ratios of the two decodes of each
// round, which a machine shared with other work disturbs least).  With
// real DBC files in shared/datasus beside the project (../../shared/datasus
// from bench/, where it runs; or the directory in $BENCH_DATASUS) it does
// the same on each of them, checking
// that both decoders agree.  It asserts no time: it only reports.
//
//   blast_bench [--mb N] [--rounds N] [--no-datasus]
//
// Both decoders read their input from memory in 4096-byte supplies (what the
// package's file callback hands over) and copy their output into one
// preallocated buffer.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "../src/blast.h"

extern "C" unsigned int implode(
    unsigned int (*read_buf)(char *buf, unsigned int *size, void *param),
    void (*write_buf)(char *buf, unsigned int *size, void *param), char *work_buf,
    void *param, unsigned int *type, unsigned int *dsize);
extern "C" unsigned int explode(
    unsigned int (*read_buf)(char *buf, unsigned int *size, void *param),
    void (*write_buf)(char *buf, unsigned int *size, void *param), char *work_buf,
    void *param);

namespace {

using bytes = std::vector<uint8_t>;

struct rng {
  uint64_t s;
  explicit rng(uint64_t seed) : s(seed) {}
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

// Fixed-width records like the rows of a death-certificate table (SIM-DO):
// a deletion flag, codes and dates as digits, cause-of-death codes, a
// Latin-1 name, and many blank or rarely filled fields, so that the table
// compresses nearly as well as the published files (to about a sixth).
bytes make_table(size_t target) {
  static const char *first[] = {"JOS\xc9",         "MARIA",    "JO\xc3O",     "ANT\xd4NIO",
                                "CONCEI\xc7\xc3O", "ADEMIR",   "F\xc1TIMA",   "IN\xcaS",
                                "S\xc9RGIO",       "L\xda" "CIA", "RAIMUNDO", "FRANCISCA",
                                "GON\xc7" "ALO",   "AM\xc9LIA", "BENEDITO",   "SEBASTI\xc3O"};
  static const char *last[] = {"DA SILVA",  "DOS SANTOS", "PEREIRA",         "GON\xc7" "ALVES",
                               "ARA\xdaJO", "F\xc9LIX",   "BRAND\xc3O",      "ASSUN\xc7\xc3O",
                               "OLIVEIRA",  "SOUZA",      "RODRIGUES",       "LIMA",
                               "CARVALHO",  "GOMES",      "MAGALH\xc3" "ES", "CONCEI\xc7\xc3O"};
  static const char *causes[] = {"I219", "J189", "C349", "E149", "I64 ", "X959", "R99 ",
                                 "P369", "I500", "J449", "C509", "A419", "K746", "N189",
                                 "I10 ", "R571", "J960", "E119", "C169", "V892"};
  rng r(12345);
  // skewed choice: small values far more often than large ones
  auto pick = [&](uint32_t n) { return std::min(r.below(n), std::min(r.below(n), r.below(n))); };
  bytes v;
  v.reserve(target + 512);
  char rec[512];
  while (v.size() < target) {
    char name[48] = "";
    if (r.below(3) != 0)
      snprintf(name, sizeof name, "%s %s %s", first[pick(16)], last[pick(16)], last[pick(16)]);
    char line[4][24];
    for (auto &l : line) {
      if (r.below(2)) snprintf(l, sizeof l, "*%s", causes[pick(20)]);
      else l[0] = 0;
    }
    int len = snprintf(
        rec, sizeof rec,
        " %-8s%1u%02u%02u2000%-4s%3s%02u%02u%04u%1u%02u%1c%1c%1c%1c%-5s%07u%1u%-7s%-12s%-20s"
        "%-4s%-20s%-20s%-20s%-20s%-40s%1c%1c%-30s%-8s%1c\r\n",
        r.below(10) ? "" : "12345678", 2 - (r.below(20) == 0), 1 + r.below(28),
        1 + r.below(12), r.below(4) ? "" : "1430", r.below(8) ? "" : "831", 1 + r.below(28),
        1 + r.below(12), 1900 + 100 - pick(100), 4, pick(99), "12 "[pick(3)], "14 2"[pick(4)],
        "12345 "[pick(6)], "1239 "[pick(5)], r.below(5) ? "" : "99910",
        3100000 + pick(60) * 100 + r.below(10), 1 + pick(5), r.below(3) ? "" : "3106200", "",
        "", causes[pick(20)], line[0], line[1], line[2], line[3], name, "12 "[pick(3)],
        "12 "[pick(3)], "", r.below(6) ? "" : "09012000", "123 "[pick(4)]);
    v.insert(v.end(), rec, rec + len);
  }
  v.resize(target);
  return v;
}

// ---- independent encoder and decoder (libstorm) ----

struct storm_io {
  const bytes *in;
  size_t pos;
  uint8_t *out;
  size_t out_pos, out_cap;
  bytes *grow;  // for implode: output appended here
};

unsigned int storm_read(char *buf, unsigned int *size, void *param) {
  storm_io *p = static_cast<storm_io *>(param);
  size_t n = p->in->size() - p->pos;
  if (n > *size) n = *size;
  memcpy(buf, p->in->data() + p->pos, n);
  p->pos += n;
  return static_cast<unsigned int>(n);
}

void storm_write_grow(char *buf, unsigned int *size, void *param) {
  storm_io *p = static_cast<storm_io *>(param);
  p->grow->insert(p->grow->end(), buf, buf + *size);
}

void storm_write(char *buf, unsigned int *size, void *param) {
  storm_io *p = static_cast<storm_io *>(param);
  size_t n = *size;
  if (p->out_pos + n > p->out_cap) n = p->out_cap - p->out_pos;
  memcpy(p->out + p->out_pos, buf, n);
  p->out_pos += n;
}

bytes compress(const bytes &data, unsigned type, unsigned dict) {
  bytes out;
  std::vector<char> work(65536, 0);
  storm_io io{&data, 0, nullptr, 0, 0, &out};
  if (implode(storm_read, storm_write_grow, work.data(), &io, &type, &dict) != 0) {
    fprintf(stderr, "implode failed\n");
    exit(1);
  }
  return out;
}

size_t run_explode(const bytes &stream, uint8_t *out, size_t cap, unsigned *status) {
  static std::vector<char> work(65536, 0);
  storm_io io{&stream, 0, out, 0, cap, nullptr};
  *status = explode(storm_read, storm_write, work.data(), &io);
  return io.out_pos;
}

// ---- blast, with callbacks like the package's ----

struct blast_io {
  const bytes *in;
  size_t pos;
  uint8_t chunk[4096];
  uint8_t *out;
  size_t out_pos, out_cap;
};

uint32_t blast_read(void *ctx, uint8_t **next) {
  blast_io *p = static_cast<blast_io *>(ctx);
  size_t n = p->in->size() - p->pos;
  if (n > sizeof p->chunk) n = sizeof p->chunk;
  memcpy(p->chunk, p->in->data() + p->pos, n);
  p->pos += n;
  *next = p->chunk;
  return static_cast<uint32_t>(n);
}

int32_t blast_write(void *ctx, uint8_t *buf, uint32_t count) {
  blast_io *p = static_cast<blast_io *>(ctx);
  if (p->out_pos + count > p->out_cap) return 1;
  memcpy(p->out + p->out_pos, buf, count);
  p->out_pos += count;
  return 0;
}

size_t run_blast(const bytes &stream, uint8_t *out, size_t cap, int *result) {
  static blast_io io;
  io.in = &stream;
  io.pos = 0;
  io.out = out;
  io.out_pos = 0;
  io.out_cap = cap;
  *result = blast(blast_read, &io, blast_write, &io);
  return io.out_pos;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct outcome {
  double blast_mbs, explode_mbs;  // medians over the rounds
  double ratio;                   // median of blast/explode within each round
  bool ok;
};

// Decodes `stream` `rounds` times with each decoder, alternating.  When
// `expect` is given, every output must equal it; otherwise the two decoders
// must agree with each other.
outcome compare(const bytes &stream, const bytes *expect, size_t cap, int rounds) {
  bytes out_b(cap), out_e(cap);
  std::vector<double> tb, te, ratios;
  bool ok = true;
  size_t nb = 0, ne = 0;
  for (int r = 0; r < rounds; r++) {
    int result;
    auto t0 = std::chrono::steady_clock::now();
    nb = run_blast(stream, out_b.data(), cap, &result);
    tb.push_back(nb / 1e6 / seconds_since(t0));
    if (result != 0) {
      fprintf(stderr, "  blast returned %d\n", result);
      ok = false;
    }
    unsigned status;
    t0 = std::chrono::steady_clock::now();
    ne = run_explode(stream, out_e.data(), cap, &status);
    te.push_back(ne / 1e6 / seconds_since(t0));
    ratios.push_back(tb.back() / te.back());
    if (status != 0) {
      fprintf(stderr, "  explode returned %u\n", status);
      ok = false;
    }
    if (expect) {
      if (nb != expect->size() || memcmp(out_b.data(), expect->data(), nb) != 0) {
        fprintf(stderr, "  blast output differs from the original\n");
        ok = false;
      }
      if (ne != expect->size() || memcmp(out_e.data(), expect->data(), ne) != 0) {
        fprintf(stderr, "  explode output differs from the original\n");
        ok = false;
      }
    } else if (nb != ne || memcmp(out_b.data(), out_e.data(), nb) != 0) {
      fprintf(stderr, "  blast and explode outputs differ (%zu and %zu bytes)\n", nb, ne);
      ok = false;
    }
  }
  return {median(tb), median(te), median(ratios), ok};
}

bytes read_file(const std::string &path) {
  bytes v;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return v;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  fclose(f);
  return v;
}

}  // namespace

int main(int argc, char **argv) {
  size_t mb = 100;
  int rounds = 5;
  bool datasus = true;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--mb") && i + 1 < argc) mb = strtoul(argv[++i], nullptr, 10);
    else if (!strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--no-datasus")) datasus = false;
    else {
      fprintf(stderr, "usage: blast_bench [--mb N] [--rounds N] [--no-datasus]\n");
      return 2;
    }
  }
  if (rounds < 1) rounds = 1;
  bool all_ok = true;

  bytes table = make_table(mb * 1000 * 1000);
  size_t record = static_cast<size_t>(
      std::find(table.begin(), table.end(), '\n') - table.begin() + 1);
  printf("table: %zu bytes in records of %zu bytes; %d rounds per decoder, alternating\n",
         table.size(), record, rounds);
  printf("%-14s %12s %12s %14s %14s %8s\n", "mode", "compressed", "ratio", "blast MB/s",
         "explode MB/s", "b/e");
  const struct {
    const char *name;
    unsigned type, dict;
  } modes[] = {{"binary/4096", 0, 4096}, {"ascii/4096", 1, 4096}};
  for (const auto &m : modes) {
    bytes stream = compress(table, m.type, m.dict);
    outcome o = compare(stream, &table, table.size() + 8192, rounds);
    all_ok = all_ok && o.ok;
    printf("%-14s %12zu %11.1f%% %14.1f %14.1f %8.3f%s\n", m.name, stream.size(),
           100.0 * stream.size() / table.size(), o.blast_mbs, o.explode_mbs,
           o.ratio, o.ok ? "" : "  MISMATCH");
    fflush(stdout);
  }

  const char *dir = getenv("BENCH_DATASUS");
  std::string d = dir ? dir : "../../shared/datasus";
  DIR *dp = datasus ? opendir(d.c_str()) : nullptr;
  if (dp) {
    std::vector<std::string> names;
    while (dirent *e = readdir(dp)) {
      std::string n = e->d_name;
      if (n.size() > 4 && (n.substr(n.size() - 4) == ".dbc" || n.substr(n.size() - 4) == ".DBC"))
        names.push_back(n);
    }
    closedir(dp);
    std::sort(names.begin(), names.end());
    if (!names.empty()) printf("\nreal DBC files in %s (both decoders must agree):\n", d.c_str());
    double sum_b = 0, sum_e = 0;
    for (const std::string &n : names) {
      bytes file = read_file(d + "/" + n);
      if (file.size() < 10) continue;
      size_t header = file[8] | file[9] << 8;
      if (header + 4 > file.size()) continue;
      bytes stream(file.begin() + header + 4, file.end());
      outcome o = compare(stream, nullptr, stream.size() * 64 + 65536, rounds);
      all_ok = all_ok && o.ok;
      sum_b += o.blast_mbs;
      sum_e += o.explode_mbs;
      printf("%-14s %12zu %12s %14.1f %14.1f %8.3f%s\n", n.c_str(), stream.size(), "",
             o.blast_mbs, o.explode_mbs, o.ratio, o.ok ? "" : "  MISMATCH");
      fflush(stdout);
    }
    if (!names.empty())
      printf("%-14s %12s %12s %14.1f %14.1f %8.3f\n", "mean", "", "", sum_b / names.size(),
             sum_e / names.size(), sum_b / sum_e);
  }
  if (!all_ok) {
    fprintf(stderr, "some decode did not give the expected bytes\n");
    return 1;
  }
  return 0;
}
