# fish completion for orvalise-helper: the path of the capture file to make.

complete -c orvalise-helper -f
complete -c orvalise-helper -n 'test (count (commandline -opc)) -eq 1' -l help -d 'Show the usage'
complete -c orvalise-helper -n 'test (count (commandline -opc)) -eq 1' -l version -d 'Show the version'
complete -c orvalise-helper -n 'test (count (commandline -opc)) -eq 1' -F
