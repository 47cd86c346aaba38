# fish completion for orvalise-archive-helper: the command, then the paths it
# takes, and for a board the ids from the snapshot's catalog.

# True when the command typed is $argv[1] and the cursor is at its operand
# $argv[2] (1 being the command word itself).
function __orvalise_archive_helper_at
    set -l tokens (commandline -opc)
    test (count $tokens) -ge 2; and test "$tokens[2]" = $argv[1]; and test (count $tokens) -eq $argv[2]
end

# Only a snapshot gets asked, and only for two seconds: a large one may take
# longer to prove than a completion may wait.
function __orvalise_archive_helper_boards
    set -l tokens (commandline -opc)
    set -l program (string replace -r '^~/' "$HOME/" -- $tokens[1])
    set -l snapshot (string replace -r '^~/' "$HOME/" -- $tokens[3])
    test -f "$snapshot/snapshot.json"; or return 0
    timeout 2 $program catalog $snapshot 2>/dev/null | string replace -rf '^\s*"id":\s*"([0-9a-f-]+)".*' '$1'
end

complete -c orvalise-archive-helper -f
complete -c orvalise-archive-helper -n 'test (count (commandline -opc)) -eq 1' -l help -d 'Show the usage'
complete -c orvalise-archive-helper -n 'test (count (commandline -opc)) -eq 1' -l version -d 'Show the version'
complete -c orvalise-archive-helper -n 'test (count (commandline -opc)) -eq 1' -a snapshot -d "Copy Freeform's database into a new verified snapshot"
complete -c orvalise-archive-helper -n 'test (count (commandline -opc)) -eq 1' -a catalog -d 'List the boards of a snapshot'
complete -c orvalise-archive-helper -n 'test (count (commandline -opc)) -eq 1' -a extract -d "Write one board's records to a new JSON file"
complete -c orvalise-archive-helper -n 'test (count (commandline -opc)) -eq 1' -a assets -d 'Copy the files one board uses into a new directory'

complete -c orvalise-archive-helper -n '__orvalise_archive_helper_at snapshot 2; or __orvalise_archive_helper_at extract 4' -F
for at in 'snapshot 3' 'catalog 2' 'extract 2' 'assets 2' 'assets 4' 'assets 5'
    complete -c orvalise-archive-helper -n "__orvalise_archive_helper_at $at" -a '(__fish_complete_directories)'
end
complete -c orvalise-archive-helper -n '__orvalise_archive_helper_at extract 3; or __orvalise_archive_helper_at assets 3' -a '(__orvalise_archive_helper_boards)' -d 'Board'
