/* Conversion of a DBC file (dBASE header, four skipped bytes, an implode
 * stream) into a plain DBF file, for R's .C interface. */
#ifndef VELTRANO_MIROK_DBC2DBF_H
#define VELTRANO_MIROK_DBC2DBF_H

#include <stdio.h>

#include "blast.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Element 0 of `input` names the DBC file, element 0 of `output` the DBF
 * file to write.  Every failure closes the open files and raises an R error. */
VELTRANO_EXPORT void dbc2dbf(char **input, char **output);

/* Closes each stream that is not null, input first. */
VELTRANO_EXPORT void cleanup(FILE *input, FILE *output);

#ifdef __cplusplus
}
#endif

#endif
