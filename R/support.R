# The support library (src/Makevars): compiled helpers of the pipeline
# around the fit, in a library of their own so that the core library keeps
# its fixed set of four routines. Loaded with the package; its routines are
# called as .Call(support$name, ...).

support <- new.env(parent = emptyenv())

.onLoad <- function(libname, pkgname) {
  dll <- library.dynam("MorvaneSupport", pkgname, libname)
  for (routine in getDLLRegisteredRoutines(dll)$.Call)
    assign(routine$name, routine$address, envir = support)
}

.onUnload <- function(libpath) {
  # No signal may find its handler unloaded.
  if (!is.null(support$watchChildExitsC)) .Call(support$watchChildExitsC, FALSE, NA_integer_)
  library.dynam.unload("MorvaneSupport", libpath)
}
