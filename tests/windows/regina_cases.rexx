/* What a script meets only on Windows, run by Regina for Windows with its
   VORTLIN.DLL (tests/windows/run_stage.sh): one name is one file for the
   package and for Regina's own stream functions, whether the script holds
   the name in the ANSI code page or as the bytes of UTF-8 (both are read in
   the ANSI code page, as Regina reads them), and the result quotes a name
   as the script gave it; and a file the script still has open cannot be
   replaced: RX_GDIFF_PATCH and RX_RSYNC_GDIFF say why in the same words,
   leave the file as it was, and succeed once it is closed. (vortlin.exe
   says it in the same words too, but wine lets another process replace a
   file that Regina holds open, so that case cannot be shown here.) */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then do
   say 'FAIL RxFuncAdd VortlinLoad'
   exit 1
end
call VortlinLoad
held = "is open in another program or in this script: close it first, e.g. `call stream name, 'c', 'close'`"

old = copies('the old text of a file ', 2000)
new = left(old, 20000) || 'an edit' || substr(old, 20001)
call writefile 'old.bin', old
call writefile 'new.bin', new
list = RX_RSYNC_SIGNATURE('old.bin', 512)

/* ---- one name, one file ---- */
names = 'caf' || 'E9'x || '.bin' 'neu-' || 'FC'x || '.bin' 'caf' || 'C3A9'x || '.bin'
do i = 1 to words(names)
   name = word(names, i)
   what = 'name' i '('c2x(name)')'
   call writefile name, new                   /* written by Regina */
   call check RX_FILE_MD4(name), RX_MD4(new), what': RX_FILE_MD4 of the file Regina wrote'
   call check RX_RSYNC_SIGNATURE(name, 512), RX_RSYNC_SIGNATURE('new.bin', 512), what': its list'
   r = RX_RSYNC_GDIFF(name, list, 'd' || i || '.gdiff')
   call check r, 'OK' RX_MD4(new), what': the delta from it'
   out = 'out-' || name
   call check RX_GDIFF_PATCH('old.bin', 'd' || i || '.gdiff', out, RX_MD4(new)), 'OK' RX_MD4(new), what': patched'
   call check stream(out, 'c', 'query exists') \= '', 1, what': Regina finds the file the package wrote'
   call check readfile(out), new, what': Regina reads what the package wrote'
   call check RX_FILE_MD4('no-' || name), 'ERROR no-' || name || ': No such file or directory', what': the name quoted as given'
   call check RX_GDIFF_PATCH('no-' || name, 'd1.gdiff', 'x.bin'), 'ERROR no-' || name || ': No such file or directory', what': the patch message quotes it as given'
end

/* ---- a file the script keeps open ---- */
r = RX_RSYNC_GDIFF('new.bin', list, 'n.gdiff')
parse var r . digest
call writefile 'copy.bin', old
call writefile 'held.gdiff', 'not replaced'
call check length(charin('copy.bin', 1, 16)), 16, 'copy.bin read (Regina keeps it open)'
call check length(charin('held.gdiff', 1, 4)), 4, 'held.gdiff read (Regina keeps it open)'
call check RX_GDIFF_PATCH('copy.bin', 'n.gdiff', 'copy.bin', digest), 'ERROR copy.bin:' held, 'patch in place onto an open file'
call check RX_RSYNC_GDIFF('new.bin', list, 'held.gdiff'), 'ERROR held.gdiff:' held, 'delta onto an open file'
call check charin('copy.bin', 1, length(old)) == old, 1, 'the open file is unchanged'
call check charin('held.gdiff', 1, 12), 'not replaced', 'the open output is unchanged'
call stream 'copy.bin', 'c', 'close'
call stream 'held.gdiff', 'c', 'close'
call check RX_GDIFF_PATCH('copy.bin', 'n.gdiff', 'copy.bin', digest), 'OK' digest, 'patch in place once closed'
call check readfile('copy.bin'), new, 'the file patched once closed'
call check RX_RSYNC_GDIFF('new.bin', list, 'held.gdiff'), 'OK' digest, 'delta once closed'

if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'regina_cases: ok'
exit 0

writefile: procedure
   parse arg name, text
   call stream name, 'c', 'open write replace'
   call charout name, text
   call stream name, 'c', 'close'
   return

readfile: procedure
   parse arg name
   text = charin(name, 1, chars(name))
   call stream name, 'c', 'close'
   return text

check: procedure expose failures
   parse arg got, expected, what
   if got \== expected then do
      say 'FAIL:' what': got "'got'" expected "'expected'"'
      failures = failures + 1
   end
   return
