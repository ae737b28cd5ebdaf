test_that("the library registers exactly one .Fortran routine and turns dynamic lookup off", {
  dll <- getLoadedDLLs()[["VELNO"]]
  expect_false(is.null(dll))
  expect_false(unclass(dll)[["dynamicLookup"]])

  routines <- getDLLRegisteredRoutines(dll)
  expect_length(routines$.C, 0)
  expect_length(routines$.Call, 0)
  expect_length(routines$.External, 0)
  expect_identical(names(routines$.Fortran), "icindex")
  expect_identical(routines$.Fortran$icindex$numParameters, 6L)
})

test_that("an unregistered name of the library cannot be reached", {
  expect_error(.Fortran("icindex_", integer(1), 2L, 1L, 1:4, integer(8), double(8),
                        PACKAGE = "VELNO"))
  expect_error(.C("R_init_VELNO", PACKAGE = "VELNO"))
})

test_that("the shared library exports exactly R_init_VELNO and icindex_", {
  skip_on_os("windows")
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  path <- unclass(getLoadedDLLs()[["VELNO"]])[["path"]]
  flags <- if (Sys.info()[["sysname"]] == "Darwin") c("-g", "-U") else c("-D", "--defined-only")
  lines <- system2(nm, c(flags, shQuote(path)), stdout = TRUE)
  symbols <- sub("^_", "", vapply(strsplit(trimws(lines), "[[:space:]]+"), function(f) f[length(f)], ""))
  expect_setequal(symbols, c("R_init_VELNO", "icindex_"))
})
