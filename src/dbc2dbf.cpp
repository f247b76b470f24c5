// DBC to DBF: copy the dBASE header as it is, skip the four bytes behind it,
// and decode the implode stream that runs from there to the end of the file.
//
// Every failure closes the open streams first, then reads errno, then raises
// an R error.  Rf_error() does not return, so nothing here has a destructor
// or owns memory that would need releasing.

#include "dbc2dbf.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <R_ext/Error.h>

namespace {

constexpr uint32_t chunk_size = 4096;

// One buffer for the whole process: the decoder reads each chunk in place
// and asks for the next only once it has taken every byte of this one.
uint8_t input_chunk[chunk_size];

uint32_t read_input_chunk(void *ctx, uint8_t **next) {
  *next = input_chunk;
  return static_cast<uint32_t>(
      fread(input_chunk, 1, chunk_size, static_cast<FILE *>(ctx)));
}

int32_t write_output_block(void *ctx, uint8_t *bytes, uint32_t count) {
  return fwrite(bytes, 1, count, static_cast<FILE *>(ctx)) == count ? 0 : 1;
}

// True when `output` names the file that `input` has open: writing it would
// empty the input before a byte of it has been read.
bool is_same_file(FILE *input, const char *output) {
  struct stat in_stat, out_stat;
  return fstat(fileno(input), &in_stat) == 0 &&
         stat(output, &out_stat) == 0 && in_stat.st_dev == out_stat.st_dev &&
         in_stat.st_ino == out_stat.st_ino;
}

}  // namespace

extern "C" void cleanup(FILE *input, FILE *output) {
  if (input != NULL) fclose(input);
  if (output != NULL) fclose(output);
}

extern "C" void dbc2dbf(char **input_name, char **output_name) {
  // .C hands over a null array for a character vector of length 0; there is
  // no element 0 to read then.
  if (input_name == NULL || input_name[0] == NULL)
    Rf_error("Error reading input file: no file name given");
  if (output_name == NULL || output_name[0] == NULL)
    Rf_error("Error writing output file: no file name given");
  const char *in_name = input_name[0];
  const char *out_name = output_name[0];

  FILE *input = fopen(in_name, "rb");
  if (input == NULL)
    Rf_error("Error reading input file %s: %s", in_name, strerror(errno));

  if (is_same_file(input, out_name)) {
    cleanup(input, NULL);
    Rf_error("Error writing output file %s: it is the input file", out_name);
  }

  FILE *output = fopen(out_name, "wb");
  if (output == NULL) {
    cleanup(input, NULL);
    Rf_error("Error reading output file %s: %s", out_name, strerror(errno));
  }

  // The header length is a little-endian 16-bit number at offset 8.
  if (fseek(input, 8, SEEK_SET) != 0) {
    cleanup(input, output);
    Rf_error("Error processing input file %s: %s", in_name, strerror(errno));
  }
  uint8_t length_bytes[2];
  size_t got = fread(length_bytes, 2, 1, input);
  if (ferror(input)) {
    cleanup(input, output);
    Rf_error("Error reading input file %s: %s", in_name, strerror(errno));
  }
  if (got != 1) {
    cleanup(input, output);
    Rf_error("Error reading input file %s: too short to hold a header length",
             in_name);
  }
  uint32_t header_length = length_bytes[0] | (length_bytes[1] << 8);

  rewind(input);
  uint8_t header[65535];
  got = fread(header, 1, header_length, input);
  if (ferror(input)) {
    cleanup(input, output);
    Rf_error("Error reading input file %s: %s", in_name, strerror(errno));
  }
  // A file that ends inside its header gets zeros for the missing part; the
  // decoder then finds no stream and the call fails below.
  memset(header + got, 0, header_length - got);

  fwrite(header, 1, header_length, output);
  if (ferror(output)) {
    cleanup(input, output);
    Rf_error("Error writing output file %s: %s", out_name, strerror(errno));
  }

  // Four bytes lie between the header and the stream.
  if (fseek(input, static_cast<long>(header_length) + 4, SEEK_SET) != 0) {
    cleanup(input, output);
    Rf_error("Error processing input file %s: %s", in_name, strerror(errno));
  }

  int result = blast(read_input_chunk, input, write_output_block, output);
  if (result != 0) {
    cleanup(input, output);
    Rf_error("Corrupted file? Blast error code: %d", result);
  }

  // The decoder drops what is left of its last chunk; anything in the file
  // beyond that chunk means the stream ended before the file did.
  int32_t left_over = 0;
  while (fgetc(input) != EOF) left_over++;
  if (left_over != 0) {
    cleanup(input, output);
    Rf_error("blast warning: %d unused bytes of input\n", left_over);
  }

  // The output's last block may still sit in the stream's buffer: a failed
  // flush here means the file on disk is incomplete.
  fclose(input);
  if (fclose(output) != 0)
    Rf_error("Error writing output file %s: %s", out_name, strerror(errno));
}
