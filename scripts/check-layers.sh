#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer, naming the file and the
# include. A folder may include itself and any folder of a lower layer; folders of one
# layer stay out of each other. Programs, tests, benchmarks and fuzz targets sit on top.
# With --graph it prints which folder uses which instead, one "from -> to" a line.
set -euo pipefail
cd "$(dirname "$0")/.."
graph=0
[ "${1:-}" = --graph ] && graph=1

# Folder and layer, lowest first. Every folder under app/ must be listed here.
layers='
CTSProtocol 0
app/files 1
app/capture 2
app/transports 2
app/publication 2
app/engine 3
app/replay 4
app/obs 5
app/web 5
app/service 6
app/ui/model 7
app/ui/widgets 8
app/ui/panels 9
app/ui/shell 10
'

find CTSProtocol app -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z |
  xargs -0 grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"|^' |
  awk -v layers="$layers" -v graph="$graph" '
    BEGIN {
      n = split(layers, rows, "\n")
      for (i = 1; i <= n; i++) if (split(rows[i], f, " ") == 2) rank[f[1]] = f[2]
    }
    # The longest listed folder that holds the path; "" for none.
    function folderOf(path,    best, folder) {
      best = ""
      for (folder in rank)
        if (index(path, folder "/") == 1 && length(folder) > length(best)) best = folder
      return best
    }
    {
      split($0, part, ":"); file = part[1]; line = part[2]
      if (!(file in seen)) {
        seen[file] = 1
        from[file] = folderOf(file)
        if (from[file] == "") { print "check-layers: " file " is in no layer; add its folder to scripts/check-layers.sh" > "/dev/stderr"; failures++ }
      }
      if (from[file] == "" || $0 !~ /#[[:space:]]*include[[:space:]]*"/) next
      included = $0; sub(/^[^"]*"/, "", included); sub(/".*$/, "", included)
      to = folderOf(included)
      if (to == "" || to == from[file]) next
      edges[from[file] " -> " to] = 1
      if (rank[to] + 0 >= rank[from[file]] + 0) {
        print "check-layers: " file ":" line " includes \"" included "\": " to " is not below " from[file] > "/dev/stderr"
        failures++
      }
    }
    END {
      if (graph) { for (edge in edges) print edge | "sort"; close("sort"); exit 0 }
      if (failures) { print "check-layers: " failures " problem(s) with the layers" > "/dev/stderr"; exit 1 }
      print "check-layers: every include goes down"
    }'
