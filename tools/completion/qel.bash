# Bash completion for qelwav and qelsong: their options, unit type names
# after `qelsong columns`, and file names elsewhere.

_qelwav() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -o|--output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --stems) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "wav flac ogg opus mp3" -- "$cur")); return ;;
    --bits) COMPREPLY=($(compgen -W "16 24 32f" -- "$cur")); return ;;
    --switch-at) COMPREPLY=($(compgen -W "bar beat row" -- "$cur")); return ;;
    --tail|--start|--end|--solo|--mute|--audition|-j|--threads|--rate|--gain|--normalize|--true-peak|--quality|--title|--artist|--comment)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--help --version -o --output --info --json --graph --stems --tail --float -q --quiet
      -j --threads --start --end --solo --mute --format --bits --quality --rate --gain --normalize --true-peak
      --no-dither --title --artist --comment --play --watch --loop --audition --switch-at" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -X '!*.@(qek|toml)' -- "$cur") $(compgen -d -- "$cur"))
  fi
}

_qelsong() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "compile decompile columns --help --version" -- "$cur"))
    return
  fi
  case ${COMP_WORDS[1]} in
    columns)
      COMPREPLY=($(compgen -W "--json MasterTrack DrumSynth Clipper MonoSynth Filter Delay Compressor WavetableSynth
        Chorus Equalizer Folder Reverb BandLimitedSynth Sampler Glitch UnisonSynth" -- "$cur")) ;;
    compile|decompile)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-o --output --help $([[ ${COMP_WORDS[1]} == decompile ]] && echo --pattern-rows)" \
          -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi ;;
  esac
}

shopt -s extglob
complete -o filenames -F _qelwav qelwav
complete -o filenames -F _qelsong qelsong
