/* Decoder for one stream in the PKWARE Data Compression Library "implode"
 * format.  No R header is needed here: the decoder talks to its caller only
 * through the two callbacks below. */
#ifndef VELTRANO_MIROK_BLAST_H
#define VELTRANO_MIROK_BLAST_H

#include <stdint.h>

#if defined(_WIN32)
#define VELTRANO_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define VELTRANO_EXPORT __attribute__((visibility("default")))
#else
#define VELTRANO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Input: store through `next` a pointer to the bytes supplied and return how
 * many there are; 0 means there is no more input.  The decoder calls it only
 * when every byte of the previous supply has been taken and it needs
 * another, so one buffer may be reused for every call; the bytes must stay
 * unchanged until the next call or the end of the decode. */
typedef uint32_t (*input_callback)(void *ctx, uint8_t **next);

/* Output: take `count` bytes (4096 for each full window, 1 to 4095 for the
 * final block, never 0) and return 0, or anything else to report a failure.
 * The bytes are valid only during the call. */
typedef int32_t (*output_callback)(void *ctx, uint8_t *bytes, uint32_t count);

/* Decodes one stream.  Returns 0 on success, 1 when write_fn failed, 2 when
 * the input ran out, -1 for a first header byte above 1, -2 for a second
 * header byte other than 4, 5 or 6, and -3 for a copy that reaches back
 * before the first byte produced.  The first call in a process builds the
 * fixed codes and must not overlap any other call. */
VELTRANO_EXPORT int blast(input_callback read_fn, void *read_ctx,
                          output_callback write_fn, void *write_ctx);

#ifdef __cplusplus
}
#endif

#endif
