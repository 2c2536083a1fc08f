/* VortlinLoad and VortlinDrop as a script sees them: a loader given an
   argument raises error 40; loading registers every name, twice without
   harm; dropping removes every one of them.
   Under ooRexx the registrations live in its rxapi daemon, shared with
   earlier scripts and counted per process, and a function already called
   stays callable after RexxDeregisterFunction: the checks that names are
   absent (before loading, after dropping) hold under Regina only. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0

/* The names: every VORTLIN_FUNCTION(name) line of src/rexx/functions.def,
   the list the library's table is made from. */
list = value('VORTLIN_SOURCE_DIR', , 'ENVIRONMENT')'/src/rexx/functions.def'
names = ''
do while lines(list) > 0
   line = strip(linein(list))
   if left(line, 17) = 'VORTLIN_FUNCTION(' then do
      parse var line 'VORTLIN_FUNCTION(' name ')'
      names = names name
   end
end
call stream list, 'c', 'close'
if wordpos('VortlinLoad', names) <> 1 | words(names) < 3 then call fail 'names read from' list':' names
parse version version
regina = pos('Regina', version) > 0

if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then call fail 'RxFuncAdd VortlinLoad'

/* With an argument: error 40, and nothing else registered. */
call expect_error 40, "VortlinLoad('x')"
if regina then do i = 2 to words(names)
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
if regina then do i = 1 to words(names)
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
