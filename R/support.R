# The two compiled libraries' registered routines, loaded with the package:
# the core's four (useDynLib in NAMESPACE) and the support library's
# helpers of the pipeline around the fit (src/Makevars), a library of its
# own so that the core keeps its fixed set of four. Each routine's address
# goes into `core` or `support`, through which R/routines.R calls it; the
# facts the compiled fit fixes are read from it once here.

core <- new.env(parent = emptyenv())
support <- new.env(parent = emptyenv())

.onLoad <- function(libname, pkgname) {
  registered <- function(dll, into)
    for (routine in getDLLRegisteredRoutines(dll)$.Call)
      assign(routine$name, routine$address, envir = into)
  registered(getLoadedDLLs()[[pkgname]], core)
  registered(library.dynam("MorvaneSupport", pkgname, libname), support)
  facts <- compiledFacts()
  if (facts$fitValues != length(fitColumns))
    stopMorvane("the compiled fit gives %d values, the package names %d: a mismatched build",
                facts$fitValues, length(fitColumns))
  fitValues <<- facts$fitValues
  maxPasses <<- as.double(facts$passCap)
}

.onUnload <- function(libpath) {
  # No signal may find its handler unloaded.
  if (!is.null(support$watchChildExitsC)) watchChildExits(FALSE)
  library.dynam.unload("MorvaneSupport", libpath)
}
