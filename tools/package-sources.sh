# Sourced by the check scripts: copies the files an install needs to a
# scratch directory, so that a special build neither races another build in
# src/ nor leaves its objects there.
copyPackageSources() {
  mkdir -p "$1"
  local parts=()
  for f in DESCRIPTION NAMESPACE R src inst man; do
    [ -e "$f" ] && parts+=("$f")
  done
  tar --exclude='*.o' --exclude='*.so' -cf - "${parts[@]}" | tar -xf - -C "$1"
}
