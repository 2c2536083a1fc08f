/* delta.rexx: makes a GDIFF delta with RX_RSYNC_GDIFF.
 *
 *   regina ./delta.rexx SIGFILE NEW DELTA [QUICK]
 *   /opt/oorexx/bin/rexx ./delta.rexx ...           (ooRexx: its rexx by full path)
 *   call 'delta.rexx' sigfile, new, delta [, quick]   (as a routine)
 *
 * Reads the old file's signature list from SIGFILE and writes to DELTA a
 * GDIFF delta that turns the old file into NEW. QUICK of 1 accepts a block
 * whose MD4 agrees on its first 4 bytes. The delta is byte for byte the
 * one `vortlin delta SIGFILE NEW DELTA` writes.
 *
 * As a command: prints NEW's MD4 digest and exits 0, or exits 1 with a
 * message on standard error.
 * As a routine: returns "OK " and NEW's digest, or a text starting "ERROR".
 */
options NOEXT_COMMANDS_AS_FUNCS
parse source . how .
if how = 'COMMAND' then parse arg sigfile new delta quick .
else parse arg sigfile, new, delta, quick

if sigfile = '' | new = '' | delta = '' then return fail('usage: regina ./delta.rexx SIGFILE NEW DELTA [QUICK]')
if \loaded() then return fail('cannot load the VORTLIN function package')

size = stream(sigfile, 'c', 'query size')
if size = '' | stream(sigfile, 'c', 'open read') \= 'READY:' then return fail('cannot read' sigfile)
list = charin(sigfile, 1, size)
call stream sigfile, 'c', 'close'
if length(list) \= size then return fail('cannot read' sigfile)

if quick = '' then answer = RX_RSYNC_GDIFF(new, list, delta)
else answer = RX_RSYNC_GDIFF(new, list, delta, quick)
if word(answer, 1) \== 'OK' then return fail(answer)
if how = 'COMMAND' then do
  say word(answer, 2)
  exit 0
end
return answer

/* Registers the package. VortlinLoad is called even when a name is
   registered already: an earlier run may have left the registration
   behind without the library (ooRexx keeps it in its rxapi daemon). */
loaded: procedure
  if RxFuncQuery('VortlinLoad') \= 0 then
    if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') \= 0 then return 0
  signal on syntax name not_loaded
  call VortlinLoad
  return 1
not_loaded:
  return 0

fail:
  parse arg message
  if how = 'COMMAND' then do
    call lineout stderr(), 'delta.rexx:' message
    exit 1
  end
  if left(message, 5) == 'ERROR' then return message
  return 'ERROR' message

/* Standard error's stream name: Regina calls it <stderr>, ooRexx STDERR. */
stderr: procedure
  parse version version
  if pos('Regina', version) > 0 then return '<stderr>'
  return 'STDERR'
