# Sourced by the check scripts: copies the package to a scratch directory,
# so that a special build neither races another build in src/ nor leaves
# its objects there.
copyPackageSources() {
  mkdir -p "$1"
  tar --exclude=.git --exclude=bench --exclude='*.o' --exclude='*.so' \
      --exclude='*.tar.gz' --exclude='*.Rcheck' -cf - . | tar -xf - -C "$1"
}
