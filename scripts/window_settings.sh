# Writing the window's settings file (settings.cfg in the prefix's
# %APPDATA%\QEL 486 Emulator) from the shell, as the run command does to
# name its image as A:. Sourced, not run.
#
# The window reads the file a line at a time: "key=value", the key's case
# ignored, spaces and tabs around the key and the value dropped, a trailing
# CR dropped, the last line of a key winning. It writes lines ending in CR LF.

# The Windows name of host file PATH under Wine, whose drive Z: is the host's
# root: Z: and the absolute path with each / turned into \.
qel_windows_path() {
  local path
  path=$(realpath -m -- "$1")
  printf 'Z:%s\n' "${path//\//\\}"
}

# Sets key floppy_a in settings file FILE to VALUE, byte for byte: every
# floppy_a line becomes the new one, or without one the line is added at the
# end. The other lines and each line's ending stay as they are; an added line
# ends as the file's first line does (CR LF in a new file, as the window
# writes). A value the window would read back otherwise (one with a line
# break, or spaces or tabs at either end) is refused with the reason.
qel_set_floppy_a() {
  local file=$1 value=$2
  case $value in
    *$'\n'* | *$'\r'*)
      echo "cannot name \"$value\" in $file: a line break ends a setting" >&2
      return 1 ;;
    [$' \t']* | *[$' \t'])
      echo "cannot name \"$value\" in $file: the window drops spaces and tabs around a setting" >&2
      return 1 ;;
  esac
  local LC_ALL=C line key ending newline=$'\r\n' first=1 found=0 text=""
  if [ -f "$file" ]; then
    while :; do
      ending=$'\n'
      if ! IFS= read -r line; then
        [ -n "$line" ] || break
        ending=""
      fi
      if [[ $line == *$'\r' ]]; then
        line=${line%$'\r'}
        [ -z "$ending" ] || ending=$'\r\n'
      fi
      key=$line
      if [ "$first" -eq 1 ]; then
        newline=${ending:-$newline}
        key=${key#$'\xEF\xBB\xBF'}
        first=0
      fi
      key=${key%%=*}
      key=${key#"${key%%[!$' \t']*}"}
      key=${key%"${key##*[!$' \t']}"}
      if [[ $line == *=* ]] && [ "${key,,}" = floppy_a ]; then
        line="floppy_a=$value"
        found=1
      fi
      # A last line without an ending gains one, so an added line stands alone.
      text+=$line${ending:-$newline}
    done <"$file"
  fi
  [ "$found" -eq 1 ] || text+="floppy_a=$value$newline"
  printf '%s' "$text" >"$file.partial" && mv -- "$file.partial" "$file"
}
