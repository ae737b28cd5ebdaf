/* Loads VELNO.dll the way R for Windows does, next to the stand-in R.dll, runs its load-time
   entry and checks what reached R, then calls the routine on the worked example.
   Usage: velno_test.exe [path to VELNO.dll] */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "rstub.h"

typedef void (*init_fn)(DllInfo *);
/* Fortran passes arguments by reference, so even the scalar counts travel as pointers. The six
   parameters here must agree with the numArgs of 6 that check_registration expects. */
typedef void (*icindex_fn)(int *, const int *, const int *, const int *, const int *,
                           const double *);

static int passed, failed;

/* Hands the condition back, so a caller can skip steps that make sense only if it held; a failure
   is counted but does not stop the run. */
static int check(int ok, const char *what) {
  printf("%s: %s\n", ok ? "ok" : "FAIL", what);
  if (ok) {
    ++passed;
  } else {
    ++failed;
  }
  return ok;
}

/* main returns through here on every path, so an early exit still prints the totals and yields
   exit status 1 after a failure. */
static int finish(void) {
  printf("wine: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

/* GetProcAddress hands out FARPROC; the detour through void (*)(void) marks the cast as meant. */
static void (*symbol(HMODULE module, const char *name))(void) {
  return (void (*)(void))GetProcAddress(module, name);
}

/* Compares field by field because memcmp would also look at padding bytes, whose content is not
   fixed. */
static int row_is_zero(const R_FortranMethodDef *row) {
  return row->name == NULL && row->fun == NULL && row->numArgs == 0 && row->types == NULL;
}

/* Reads the calls by position, so registration must come before the dynamic-symbols call. The two
   early returns keep it from judging slots that no call has filled. */
static void check_registration(const rstub_record *record, DllInfo *info, DL_FUNC routine) {
  check(record->count == 2, "R_init_VELNO makes exactly two calls into R");
  if (record->count < 1) return;

  const rstub_call *reg = &record->calls[0];
  if (check(reg->kind == RSTUB_REGISTER_ROUTINES, "call 1 is R_registerRoutines")) {
    check(reg->info == info, "R_registerRoutines gets the DllInfo pointer passed to R_init_VELNO");
    check(reg->c_routines == NULL, "no .C table");
    check(reg->call_routines == NULL, "no .Call table");
    check(reg->external_routines == NULL, "no .External table");
    check(reg->fortran_routines != NULL, "a .Fortran table");
    /* The stub counts the nameless end row as well, so one routine gives 2. A table without an end
       row would be copied on up to RSTUB_MAX_ROWS. */
    check(reg->fortran_rows == 2, ".Fortran table has one routine and an end row");
    if (reg->fortran_rows >= 1) {
      const R_FortranMethodDef *row = &reg->fortran[0];
      check(row->name != NULL && strcmp(row->name, "icindex") == 0, "row 1 is named \"icindex\"");
      check(row->fun == routine, "row 1 points at the exported icindex_");
      check(row->numArgs == 6, "row 1 takes 6 arguments");
      check(row->types == NULL, "row 1 gives no argument types");
    }
    if (reg->fortran_rows == 2) check(row_is_zero(&reg->fortran[1]), "row 2 is all zero");
  }

  if (record->count < 2) return;
  const rstub_call *dyn = &record->calls[1];
  if (check(dyn->kind == RSTUB_USE_DYNAMIC_SYMBOLS, "call 2 is R_useDynamicSymbols")) {
    check(dyn->info == info, "R_useDynamicSymbols gets the DllInfo pointer passed to R_init_VELNO");
    check(dyn->value == FALSE, "R_useDynamicSymbols switches dynamic lookup off (FALSE)");
  }
}

/* Worked example: K = 2, so 4 patterns; column-major tables. */
static const int patterns[] = {0, 1, 0, 1, 0, 0, 1, 1};
/* Four rows per column, so score(2, 2) sits at offset 1 + 1 * 4 = 5, the one element that differs
   in score_tied. */
static const double score[] = {0.9, 0.7, 0.3, 0.1, 0.8, 0.2, 0.6, 0.1};
/* score(2, 2) = 0.75 instead of 0.2. */
static const double score_tied[] = {0.9, 0.7, 0.3, 0.1, 0.8, 0.75, 0.6, 0.1};
/* Case 1 orders 4, 2, 3, 1 and case 2 orders 1, 3, 2, 4; the table is N x 4. */
static const int order_both[] = {4, 1, 2, 3, 3, 2, 1, 4};
/* With N = 1 the table shrinks to case 1's row, which is elements 0, 2, 4 and 6 of order_both. */
static const int order_first[] = {4, 2, 3, 1};

/* UNTOUCHED must differ from every expected result, or a cell that was never written could pass.
   RESULT_ROOM must exceed the largest nobs, so that guard cells remain behind the results. */
enum { UNTOUCHED = -7, RESULT_ROOM = 4 };

static void check_routine(icindex_fn icindex) {
  static const struct {
    const char *what;
    int nobs;
    const int *order;
    const double *score;
    /* Only the first nobs entries are compared; the second entry of the one-case row is an unused
       zero. */
    int expected[2];
  } cases[] = {
      {"worked example, both cases", 2, order_both, score, {0, 12}},
      {"worked example with score(2, 2) = 0.75, case 1 only", 1, order_first, score_tied, {2}},
  };
  const int nattr = 2;
  char what[200];
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    int result[RESULT_ROOM];
    for (int i = 0; i < RESULT_ROOM; ++i) result[i] = UNTOUCHED;
    icindex(result, &nattr, &cases[c].nobs, cases[c].order, patterns, cases[c].score);

    int right = 1;
    for (int i = 0; i < cases[c].nobs; ++i) right = right && result[i] == cases[c].expected[i];
    int untouched = 1;
    for (int i = cases[c].nobs; i < RESULT_ROOM; ++i) untouched = untouched && result[i] == UNTOUCHED;

    int n = snprintf(what, sizeof what, "icindex_ on the %s gives", cases[c].what);
    /* snprintf returns the length it wanted to write, so n can pass the buffer size. Testing it
       before each append keeps what + n inside the buffer and the remaining size from wrapping
       around. */
    for (int i = 0; i < cases[c].nobs && n > 0 && (size_t)n < sizeof what; ++i) {
      n += snprintf(what + n, sizeof what - n, " %d (want %d)", result[i], cases[c].expected[i]);
    }
    check(right, what);
    snprintf(what, sizeof what, "icindex_ writes nothing past result(%d)", cases[c].nobs);
    check(untouched, what);
  }
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "VELNO.dll";
  /* LOAD_WITH_ALTERED_SEARCH_PATH needs an absolute path, so a relative argument is resolved into
     this buffer first. */
  char full[MAX_PATH];
  if (GetFullPathNameA(path, sizeof full, full, NULL) == 0) {
    check(0, "VELNO.dll path can be resolved");
    return finish();
  }

  /* R loads package libraries this way, so that R.dll is looked for beside VELNO.dll. */
  HMODULE dll = LoadLibraryExA(full, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!check(dll != NULL, "LoadLibrary finds VELNO.dll and its imports")) {
    printf("LoadLibrary error %lu for %s\n", (unsigned long)GetLastError(), full);
    return finish();
  }

  /* Finds R.dll only if loading VELNO.dll brought it in, and adds no reference to release. An
     R.dll without rstub_get_record leaves get_record null and ends the test. */
  HMODULE r = GetModuleHandleA("R.dll");
  rstub_get_record_fn get_record =
      r != NULL ? (rstub_get_record_fn)symbol(r, "rstub_get_record") : NULL;
  if (!check(get_record != NULL, "VELNO.dll is bound to the recording R.dll")) return finish();
  /* Points at the stub's live record, so calls made later show up through the same pointer without
     asking again. */
  const rstub_record *record = get_record();
  check(record->count == 0, "loading VELNO.dll calls nothing in R");

  init_fn init = (init_fn)symbol(dll, "R_init_VELNO");
  icindex_fn icindex = (icindex_fn)symbol(dll, "icindex_");
  check(init != NULL, "VELNO.dll exports R_init_VELNO");
  check(icindex != NULL, "VELNO.dll exports icindex_");
  if (init == NULL || icindex == NULL) return finish();

  /* R passes its own record for the library; any distinct address does here. */
  static char fake_dll_info;
  /* The stub only stores this pointer and the checks only compare it, so nothing reads a DllInfo
     behind it. */
  DllInfo *info = (DllInfo *)&fake_dll_info;
  init(info);
  check_registration(record, info, (DL_FUNC)(void (*)(void))icindex);

  check_routine(icindex);

  /* Comes last because init, icindex and the recorded table pointers refer to memory inside the
     library. */
  check(FreeLibrary(dll) != 0, "FreeLibrary unloads VELNO.dll");
  return finish();
}
