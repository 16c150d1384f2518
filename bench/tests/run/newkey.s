430:	cmp    %edi,0x1fb6(%rip)        # 23ec <zandelorix::resident+0x2c>
436:	je     448 <zandelorix::NewKey(int, int, int)+0x18>
438:	cmp    %edi,0x1fa6(%rip)        # 23e4 <zandelorix::resident+0x24>
43e:	je     458 <zandelorix::NewKey(int, int, int)+0x28>
440:	xor    %eax,%eax
442:	ret
