# Sourced by the scripts: puts the Node.js that the set-up brought into the tools folder first on PATH.
tidewell_tools_node="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node/bin"
if [ -x "$tidewell_tools_node/node" ]; then
  case ":$PATH:" in
    *":$tidewell_tools_node:"*) ;;
    *) PATH="$tidewell_tools_node:$PATH" ;;
  esac
  export PATH
fi
unset tidewell_tools_node
