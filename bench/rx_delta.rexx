/* Makes a GDIFF delta with RX_RSYNC_GDIFF for the benchmarks:
     regina rx_delta.rexx DESIRED SIGFILE OUTPUT */
options NOEXT_COMMANDS_AS_FUNCS
parse arg desired sigfile output .
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') \= 0 then exit 2
call VortlinLoad
sig = charin(sigfile, 1, chars(sigfile))
call stream sigfile, 'c', 'close'
result = RX_RSYNC_GDIFF(desired, sig, output)
if left(result, 3) \= 'OK ' then do
  say result
  exit 1
end
exit 0
