/* Runs examples/string_functions.rexx on a sample file and checks what it
   prints against the functions called here. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
source = value('VORTLIN_SOURCE_DIR', , 'ENVIRONMENT')
if source = '' then source = '.'
example = source'/examples/string_functions.rexx'
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then call fail 'RxFuncAdd VortlinLoad'
call VortlinLoad

/* A sample of 1000 bytes holding every byte value, so blocks of 64 leave a short last one. */
sample = 'sample.bin'
call stream sample, 'c', 'open write replace'
call charout sample, left(copies(xrange('00'x, 'FF'x), 4), 1000)
call stream sample, 'c', 'close'
data = charin(sample, 1, 1000)
call stream sample, 'c', 'close'

/* Under the interpreter running this script (the tests name it). */
interpreter = value('VORTLIN_REXX', , 'ENVIRONMENT')
if interpreter = '' then interpreter = 'regina'
address system interpreter example sample 64 with output stem out.
if rc <> 0 then call fail 'example exited with' rc
lines. = ''
do i = 1 to out.0
   parse var out.i key rest
   if key = 'by' then parse var rest key rest
   key = translate(key)
   lines.key = lines.key strip(rest)
end
call check word(lines.RX_MD4, 1), RX_MD4(data), 'RX_MD4 line'
call check word(lines.RX_ADLER32, 1), RX_ADLER32(data), 'RX_ADLER32 line'
call check word(lines.pieces, 1), RX_ADLER32(data), 'Adler-32 by pieces'
call check subword(lines.RX_RSYNC32, 1, 3), RX_RSYNC32(left(data, 64)), 'RX_RSYNC32 line'
call check word(lines.block, 2), RX_RSYNC32_MD4(left(data, 64)), 'first block signature'
call VortlinDrop

if failures > 0 then do
   do i = 1 to out.0; say '|' out.i; end
   say failures 'failure(s)'
   exit 1
end
say 'example_string_functions: ok'
exit 0

check: procedure expose failures
   parse arg got, expected, what
   if got \== expected then call fail what': got "'got'" expected "'expected'"'
   return

fail: procedure expose failures
   parse arg message
   say 'FAIL:' message
   failures = failures + 1
   return
