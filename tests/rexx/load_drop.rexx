/* VortlinLoad and VortlinDrop as a script sees them: a loader given an
   argument raises error 40 and registers nothing; loading registers all
   seven names, twice without harm; dropping removes every one of them. */
options NOEXT_COMMANDS_AS_FUNCS
names = 'VortlinLoad VortlinDrop RX_MD4 RX_RSYNC32 RX_ADLER32 RX_RSYNC32_MD4 RX_RSYNC_GDIFF'
failures = 0

if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then call fail 'RxFuncAdd VortlinLoad'

/* With an argument: error 40, and nothing else registered. */
call expect_error 40, "VortlinLoad('x')"
do i = 2 to words(names)
   if RxFuncQuery(word(names, i)) = 0 then call fail word(names, i) 'registered by VortlinLoad(''x'')'
end

/* Loaded twice: every name answers. */
call VortlinLoad
if result <> '' then call fail 'VortlinLoad result' result
call VortlinLoad
do i = 1 to words(names)
   if RxFuncQuery(word(names, i)) <> 0 then call fail word(names, i) 'not registered'
end
if RX_MD4('abc') <> 'a448017aaf21d8525fc10ae87aa6729d' then call fail 'RX_MD4 after loading'

call expect_error 40, "VortlinDrop('x')"
if RxFuncQuery('RX_MD4') <> 0 then call fail 'VortlinDrop(''x'') dropped names'

call VortlinDrop
do i = 1 to words(names)
   if RxFuncQuery(word(names, i)) = 0 then call fail word(names, i) 'still registered after VortlinDrop'
end

/* Loading again after a drop works as the first time. */
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then call fail 'RxFuncAdd again'
call VortlinLoad
if RX_ADLER32('abc') <> '024D0127' then call fail 'RX_ADLER32 after reloading'
call VortlinDrop

if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'load_drop: ok'
exit 0

/* Evaluates an expression that must raise a syntax error with number `code`. */
expect_error: procedure expose failures
   parse arg code, expression
   signal on syntax name caught
   interpret 'x =' expression
   call fail expression 'raised no error'
   return
caught:
   if rc <> code then call fail expression 'raised error' rc 'not' code
   return

fail: procedure expose failures
   parse arg message
   say 'FAIL:' message
   failures = failures + 1
   return
