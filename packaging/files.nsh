; The program's files, named once: installed, taken back by a Setup that
; stops, looked for in a folder that is not an install, and uninstalled.
!define PROGRAM "korvel.exe"
!define UNINSTALLER "uninstall.exe"
; The longest path, in characters, from which Windows starts a program.
!define LONGEST_PATH 259

; The program's files, each given to DO, in the order they are installed:
; the program after the files beside it, the uninstaller last.
!macro PROGRAM_FILES DO
    !insertmacro ${DO} "README.txt"
    !insertmacro ${DO} "korvel.ico"
    !insertmacro ${DO} "${PROGRAM}"
    !insertmacro ${DO} "${UNINSTALLER}"
!macroend
