/* The Linux side of the host harness: runs the table of calls (calls.txt)
   through this interpreter against the package and prints each result in
   the form host_harness.exe prints through a Windows VORTLIN.DLL, so that
   the two outputs can be compared whole.
     regina host_calls.rexx TABLE
   A call the table marks !CODE must raise the interpreter's error for an
   incorrect call (the code itself is not visible to a script); it prints
   the table's code, and the harness the code it got. Runs in the folder
   whose files the table writes and reads. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg table
if table = '' then do
   call lineout 'STDERR', 'usage: host_calls.rexx TABLE'
   exit 2
end
numeric digits 20
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then do
   say 'host_calls: RxFuncAdd VortlinLoad failed'
   exit 1
end
val. = ''
known. = 0
bad = 0
lineno = 0
do while lines(table) > 0
   line = linein(table)
   lineno = lineno + 1
   if words(line) = 0 then iterate
   if left(word(line, 1), 1) == '#' then iterate
   parse var line label function rest
   code = ''
   n = 0
   args. = ''
   omitted. = 0
   ok = 1
   do while words(rest) > 0
      parse var rest token rest
      if left(token, 1) == '!' then do
         code = substr(token, 2)
         iterate
      end
      n = n + 1
      if token == '-' then omitted.n = 1
      else do
         v = value_of(token)
         if v == '(bad)' then ok = 0
         args.n = v
      end
   end
   if \ok then do
      say 'host_calls: line' lineno 'of the table is malformed:' line
      bad = 1
      iterate
   end
   select
      when function == 'WRITE' then do
         name = args.1
         data = ''
         do i = 2 to n
            data = data || args.i
         end
         call stream name, 'c', 'open write replace'
         call charout name, data
         call stream name, 'c', 'close'
         call keep label, data
      end
      when function == 'READ' then do
         name = args.1
         if stream(name, 'c', 'query exists') == '' then data = '(none)'
         else do
            call stream name, 'c', 'open read'
            data = charin(name, 1, chars(name))
            call stream name, 'c', 'close'
         end
         call keep label, data
         say label 'READ' shown(data)
      end
      otherwise
         expr = function'('
         do i = 1 to n
            if i > 1 then expr = expr','
            if \omitted.i then expr = expr'args.'i
         end
         expr = expr')'
         call invoke expr
         if failed then do
            if code == '' then code = 'error-not-expected'
            say label function 'rc='code
         end
         else do
            if code \== '' then say label function 'rc=0-but-'code'-expected'
            else say label function 'rc=0' shown(result_value)
            call keep label, result_value
         end
   end
end
call stream table, 'c', 'close'
exit bad

/* Calls `expr` (over args.); sets result_value, or failed when the
   interpreter reports an incorrect call. */
invoke: procedure expose args. result_value failed
   parse arg expr
   failed = 0
   result_value = ''
   signal on syntax name invoke_failed
   interpret 'result_value =' expr
   return
invoke_failed:
   failed = 1
   return

keep: procedure expose val. known.
   parse arg label, v
   val.label = v
   known.label = 1
   return

/* A table argument's bytes; '(bad)' for a malformed one. */
value_of: procedure expose val. known.
   parse arg token
   if left(token, 4) == 'cat:' then do
      rest = substr(token, 5)
      joined = ''
      do while rest \== ''
         parse var rest part '+' rest
         v = value_of(part)
         if v == '(bad)' then return v
         joined = joined || v
      end
      return joined
   end
   if left(token, 1) == '@' then do
      label = substr(token, 2)
      if \known.label then return '(bad)'
      return val.label
   end
   parse var token kind ':' rest
   select
      when kind == 't' then return rest
      when kind == 'x' then return x2c(rest)
      when kind == 'n' then do
         parse var rest count ':' hex
         return copies(x2c(hex), count)
      end
      when kind == 'g' then do
         parse var rest count ':' seed
         return generated(count, seed)
      end
      otherwise return '(bad)'
   end

/* `count` pseudo-random bytes as the harness makes them: seed' = (seed *
   69069 + 1) mod 2**32, each byte the top 8 bits of the new seed. */
generated: procedure
   parse arg count, seed
   out = ''
   piece = ''
   do i = 1 to count
      seed = (seed * 69069 + 1) // 4294967296
      piece = piece || d2c(seed % 16777216)
      if length(piece) >= 4096 then do
         out = out || piece
         piece = ''
      end
   end
   return out || piece

/* A result as the harness shows it: its length, then its text when every
   byte is printable ASCII, its bytes in hexadecimal up to 1024 of them, or
   else their MD4. */
shown: procedure
   parse arg bytes
   if verify(bytes, xrange('20'x, '7E'x)) = 0 then return 'len='length(bytes) 'text='bytes
   if length(bytes) <= 1024 then return 'len='length(bytes) 'hex='c2x(bytes)
   return 'len='length(bytes) 'md4='RX_MD4(bytes)
