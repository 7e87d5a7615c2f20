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

; The size of each file that File installs, in KB as NSIS counts one
; (rounded up): the files beside the program, and the program of each width.
!tempfile FILE_SIZES
!system 'kb() { echo $(( ($(stat -c %s "${STAGE}/$1") + 1023) / 1024 )); }; { \
    echo "!define KB_BESIDE $(( $(kb README.txt) + $(kb korvel.ico) ))"; \
    echo "!define KB_X86_64 $(kb x86_64/${PROGRAM})"; \
    echo "!define KB_I686 $(kb i686/${PROGRAM})"; } >"${FILE_SIZES}"' = 0
!include "${FILE_SIZES}"
!delfile "${FILE_SIZES}"
