# Sourced by every script that runs Wine. Wine's menu builder would write menu entries and
# icons for what a test installs into the user's home (~/.local/share/applications/wine
# and beside it); a test leaves nothing outside its temporary folders.
case ";${WINEDLLOVERRIDES:-};" in
*";winemenubuilder.exe=d;"*) ;;
*) WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d" ;;
esac
export WINEDLLOVERRIDES
