# Sourced by the check scripts. A special build is made from a scratch copy
# of the package, so that it neither races another build in src/ nor leaves
# its objects there, with compiler flags given through R_MAKEVARS_USER.

copyPackageSources() { # directory
  mkdir -p "$1"
  tar --exclude=.git --exclude=bench --exclude='*.o' --exclude='*.so' \
      --exclude='*.tar.gz' --exclude='*.Rcheck' -cf - . | tar -xf - -C "$1"
}

# The same flags for every language standard R may compile the sources with.
writeFlagsMakevars() { # file, flags
  printf 'CFLAGS = %s\nCXXFLAGS = %s\nCXX11FLAGS = %s\nCXX14FLAGS = %s\nCXX17FLAGS = %s\n' \
    "$2" "$2" "$2" "$2" "$2" > "$1"
}

# Installs a copy of the package built with the given Makevars into a
# library; on failure prints the build log and fails.
installSpecialBuild() { # makevars, library, scratch directory, extra INSTALL options...
  local makevars=$1 lib=$2 scratch=$3
  shift 3
  copyPackageSources "$scratch/pkg"
  mkdir -p "$lib"
  R_MAKEVARS_USER="$makevars" R CMD INSTALL "$@" -l "$lib" "$scratch/pkg" \
    > "$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; return 1; }
}

# The path of gcc's runtime of a sanitizer, or a failure naming the check.
sanitizerRuntime() { # library, check name, sanitizer name
  local runtime
  runtime=$(gcc -print-file-name="$1")
  [ -e "$runtime" ] || { echo "$2: gcc has no $3 runtime"; return 1; }
  echo "$runtime"
}
