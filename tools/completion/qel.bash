# Bash completion for qelwav and qelsong. The options come from the
# program's own --help, so every option it takes is offered and none can be
# missing here: the words that start its option lines, and among them those
# followed by a value's name (which take a value). Value names get unit type
# names after `qelsong columns`, containers and sample sizes, directories and
# file names.

# Prints "OPTION" or "OPTION VALUE" per option of `"$@" --help`.
_qel_help_options() {
  "$@" --help 2>/dev/null | awk '
    /^  -/ {
      n = split($1, names, ",")
      takes = ($2 ~ /^[A-Z]/) ? " VALUE" : ""
      for (i = 1; i <= n; ++i) print names[i] takes
    }'
}

_qelwav() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  local listed
  listed=$(_qel_help_options "${COMP_WORDS[0]}")
  case $prev in
    -o|--output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --stems) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "wav flac ogg opus mp3" -- "$cur")); return ;;
    --bits) COMPREPLY=($(compgen -W "16 24 32f" -- "$cur")); return ;;
    --switch-at) COMPREPLY=($(compgen -W "bar beat row" -- "$cur")); return ;;
  esac
  # Any other option that takes a value: nothing to offer for it.
  if grep -qx -- "$prev VALUE" <<<"$listed"; then
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(cut -d' ' -f1 <<<"$listed")" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -X '!*.@(qek|toml)' -- "$cur") $(compgen -d -- "$cur"))
  fi
}

_qelsong() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "compile decompile columns --help --version" -- "$cur"))
    return
  fi
  local command=${COMP_WORDS[1]}
  case $command in
    columns)
      COMPREPLY=($(compgen -W "$(_qel_help_options "${COMP_WORDS[0]}" columns | cut -d' ' -f1) $("${COMP_WORDS[0]}" columns --names 2>/dev/null)" -- "$cur")) ;;
    compile|decompile)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_qel_help_options "${COMP_WORDS[0]}" "$command" | cut -d' ' -f1)" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi ;;
  esac
}

shopt -s extglob
complete -o filenames -F _qelwav qelwav
complete -o filenames -F _qelsong qelsong
