/* The record kept by the stand-in R.dll of the Windows test: every call the package's library
   makes into R, with its arguments and a copy of the .Fortran table. */
#ifndef VELNO_RSTUB_H_
#define VELNO_RSTUB_H_

#include <R_ext/Rdynload.h>

enum { RSTUB_MAX_CALLS = 8, RSTUB_MAX_ROWS = 4 };

typedef enum { RSTUB_REGISTER_ROUTINES = 1, RSTUB_USE_DYNAMIC_SYMBOLS = 2 } rstub_call_kind;

typedef struct {
  rstub_call_kind kind;
  DllInfo *info;
  /* R_registerRoutines */
  const R_CMethodDef *c_routines;
  const R_CallMethodDef *call_routines;
  const R_FortranMethodDef *fortran_routines;
  const R_ExternalMethodDef *external_routines;
  /* Rows up to and including the first one without a name, at most RSTUB_MAX_ROWS. */
  int fortran_rows;
  R_FortranMethodDef fortran[RSTUB_MAX_ROWS];
  /* R_useDynamicSymbols */
  Rboolean value;
} rstub_call;

typedef struct {
  /* Calls received; only the first RSTUB_MAX_CALLS are kept in `calls`. */
  int count;
  rstub_call calls[RSTUB_MAX_CALLS];
} rstub_record;

/* Exported by the stub as "rstub_get_record". */
typedef const rstub_record *(*rstub_get_record_fn)(void);

#endif /* VELNO_RSTUB_H_ */
