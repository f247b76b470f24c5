// Makes test data with an independent implode encoder (Debian's libstorm):
//
//   dbc_pack [-a] [-d 1024|2048|4096] [--raw] [--no-checksum] input output
//
// Without --raw, `input` is a DBF file: its header (length at offset 8) is
// copied as it is, the CRC-32 of the whole DBF file follows in four bytes,
// little-endian (zlib's CRC-32; with --no-checksum four zero bytes, as
// writers that store none leave them), then the rest of the file imploded,
// which is the layout of a DBC file.  With --raw the whole input is
// imploded with nothing before it.  -a selects the ascii (coded literal)
// mode, the default is binary; -d sets the dictionary size (default 4096).
//
// Build: g++ -O2 -o dbc_pack tools/dbc_pack.cpp -lstorm
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" unsigned int implode(
    unsigned int (*read_buf)(char *buf, unsigned int *size, void *param),
    void (*write_buf)(char *buf, unsigned int *size, void *param),
    char *work_buf, void *param, unsigned int *type, unsigned int *dsize);

namespace {

struct io {
  const std::vector<unsigned char> *in;
  size_t pos;
  std::vector<unsigned char> *out;
};

unsigned int read_buf(char *buf, unsigned int *size, void *param) {
  io *p = static_cast<io *>(param);
  size_t n = p->in->size() - p->pos;
  if (n > *size) n = *size;
  memcpy(buf, p->in->data() + p->pos, n);
  p->pos += n;
  return static_cast<unsigned int>(n);
}

void write_buf(char *buf, unsigned int *size, void *param) {
  io *p = static_cast<io *>(param);
  p->out->insert(p->out->end(), buf, buf + *size);
}

int usage() {
  fprintf(stderr, "usage: dbc_pack [-a] [-d 1024|2048|4096] [--raw] [--no-checksum] input output\n");
  return 2;
}

// zlib's CRC-32: reflected polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF.
unsigned long crc32_of(const std::vector<unsigned char> &data) {
  unsigned long crc = 0xFFFFFFFFul;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1ul)));
  }
  return crc ^ 0xFFFFFFFFul;
}

}  // namespace

int main(int argc, char **argv) {
  unsigned int type = 0, dict = 4096;
  bool raw = false, checksum = true;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i++) {
    if (!strcmp(argv[i], "-a")) type = 1;
    else if (!strcmp(argv[i], "--raw")) raw = true;
    else if (!strcmp(argv[i], "--no-checksum")) checksum = false;
    else if (!strcmp(argv[i], "-d") && i + 1 < argc) dict = atoi(argv[++i]);
    else return usage();
  }
  if (argc - i != 2 || (dict != 1024 && dict != 2048 && dict != 4096)) return usage();

  FILE *f = fopen(argv[i], "rb");
  if (!f) { perror(argv[i]); return 1; }
  std::vector<unsigned char> data;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);

  size_t header = 0;
  if (!raw) {
    if (data.size() < 10) { fprintf(stderr, "%s: too short for a DBF header\n", argv[i]); return 1; }
    header = data[8] | (data[9] << 8);
    if (header > data.size()) { fprintf(stderr, "%s: header longer than the file\n", argv[i]); return 1; }
  }
  std::vector<unsigned char> body(data.begin() + header, data.end());
  std::vector<unsigned char> out(data.begin(), data.begin() + header);
  if (!raw) {
    unsigned long crc = checksum ? crc32_of(data) : 0;
    for (int k = 0; k < 4; k++) out.push_back(static_cast<unsigned char>(crc >> (8 * k)));
  }
  std::vector<char> work(65536, 0);
  io p = {&body, 0, &out};
  if (implode(read_buf, write_buf, work.data(), &p, &type, &dict) != 0) {
    fprintf(stderr, "implode failed\n");
    return 1;
  }
  f = fopen(argv[i + 1], "wb");
  if (!f || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0) {
    perror(argv[i + 1]);
    return 1;
  }
  return 0;
}
