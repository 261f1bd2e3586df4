# Copying the project for a test that runs it from a copy alone. Sourced.

# Copies the project at SOURCE into folder DEST without its build folders.
# In a git checkout that is what git tracks and the new files it does not
# ignore; elsewhere (an archive's copy has no .git) it is everything but
# build/. Either way the build root holding BINARY_DIR, the build folder the
# test runs from, stays out wherever it lies in the project and whatever it
# is called: a build root git does not ignore, or one in a copy without
# .git, would otherwise be copied whole.
copy_project() {
  local source binary build_root="" relative path
  source=$(realpath -- "$1")
  binary=$(realpath -m -- "$2")
  case $binary in
    "$source"/*)
      relative=${binary#"$source"/}
      build_root=${relative%%/*} ;;
  esac
  if [ -e "$source/.git" ] && command -v git >/dev/null; then
    git -C "$source" ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' path; do
        [ -n "$build_root" ] && [[ $path == "$build_root" || $path == "$build_root"/* ]] && continue
        [ -e "$source/$path" ] || [ -L "$source/$path" ] || continue
        printf '%s\0' "$path"
      done |
      tar -C "$source" --null --no-recursion -T - -cf - | tar -C "$3" -xf -
  else
    local exclude=(--exclude=./.git --exclude='./build*')
    [ -z "$build_root" ] || exclude+=(--no-wildcards "--exclude=./$build_root")
    tar -C "$source" "${exclude[@]}" -cf - . | tar -C "$3" -xf -
  fi
}
