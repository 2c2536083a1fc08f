/* Makes a GDIFF delta with RX_RSYNC_GDIFF for the benchmarks:
     regina rx_delta.rexx DESIRED SIGFILE OUTPUT
   The signature list goes from charin straight into the call: held in a
   variable first, Regina would copy its 20 bytes a block once more. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg desired sigfile output .
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') \= 0 then exit 2
call VortlinLoad
answer = RX_RSYNC_GDIFF(desired, charin(sigfile, 1, chars(sigfile)), output)
call stream sigfile, 'c', 'close'
if left(answer, 3) \= 'OK ' then do
  say answer
  exit 1
end
exit 0
