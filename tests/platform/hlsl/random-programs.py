#!/usr/bin/env python3
# Writes random-programs.shader_test: random straight-line code, branches, loops with break and continue,
# swizzled reads and masked writes on float2, float3 and float4 locals and scalars, a local array, helpers
# with inout and out parameters, all over values that are small multiples of a half, so that every result
# is exact in 32-bit floats. The
# expected colour of each program comes from evaluating the same program here, in Python; a program
# whose values would round is drawn again. Register allocation and loop lowering are what it exercises.
# Usage: random-programs.py FIRST-SEED PIXEL-COUNT VERTEX-COUNT > random-programs.shader_test
import random, struct, sys
def f32(x): return struct.unpack('f', struct.pack('f', x))[0]
class Inexact(Exception): pass
class BreakEx(Exception): pass
class ContEx(Exception): pass
def chk(x):
    if x != x or abs(x) > 2**20 or f32(x) != x: raise Inexact()
    return x
C='xyzw'
def indent(statements): return '\n'.join('    '+l for q in statements for l in q[0].split('\n'))
class G:
    def __init__(s, rnd, nuni=4):
        s.r=rnd; s.nuni=nuni
        s.uni=[[rnd.randint(-8,8)/2 for _ in range(4)] for _ in range(nuni)]
        s.vecs=['a%d'%i for i in range(5)]; s.width={'a0':4,'a1':3,'a2':2,'a3':3,'a4':4}; s.scal=['s%d'%i for i in range(5)]
        s.depth=0; s.loopvars=[]; s.dynamic=[]
    def swz(s,n): return ''.join(s.r.choice(C) for _ in range(n))
    def leaf(s,n):
        k=s.r.random()
        if k<0.35:
            u=s.r.randrange(s.nuni); sw=s.swz(n)
            return ('u%d.%s'%(u,sw), lambda env,u=u,sw=sw: [s.uni[u][C.index(c)] for c in sw])
        if k<0.7:
            v=s.r.choice(s.vecs); sw=''.join(s.r.choice(C[:s.width[v]]) for _ in range(n))
            return ('%s.%s'%(v,sw), lambda env,v=v,sw=sw: [env[v][C.index(c)] for c in sw])
        if k<0.85:
            v=s.r.choice(s.scal)
            if n==1: return (v, lambda env,v=v: [env[v]])
            return ('%s.%s'%(v,'x'*n), lambda env,v=v,n=n: [env[v]]*n)
        lit=s.r.randint(-6,6)/2
        if n==1: return (repr(lit), lambda env,l=lit: [l])
        return ('float%d(%s)'%(n,', '.join([repr(lit)]*n)), lambda env,l=lit,n=n: [l]*n)
    def expr(s,n,d=0,muls=True):
        if d>=3 or s.r.random()<0.25: return s.leaf(n)
        k=s.r.random()
        if k<0.45:
            op=s.r.choice(['+','-','*'] if muls and d<2 else ['+','-'])
            a=s.expr(n,d+1,muls and op!='*'); b=s.expr(n,d+1,muls and op!='*') if op!='*' else s.leaf(n)
            f={'+':lambda x,y:x+y,'-':lambda x,y:x-y,'*':lambda x,y:x*y}[op]
            return ('(%s %s %s)'%(a[0],op,b[0]), lambda env,a=a,b=b,f=f: [chk(f(x,y)) for x,y in zip(a[1](env),b[1](env))])
        if k<0.65:
            fn=s.r.choice(['min','max'])
            a=s.expr(n,d+1,muls); b=s.expr(n,d+1,muls)
            f=min if fn=='min' else max
            return ('%s(%s, %s)'%(fn,a[0],b[0]), lambda env,a=a,b=b,f=f: [f(x,y) for x,y in zip(a[1](env),b[1](env))])
        if k<0.75:
            fn=s.r.choice(['abs','floor','-','frac','saturate','sign','ceil','trunc','half','quarter','fmod2','step0','lerp'])
            a=s.expr(n,d+1,muls)
            import math
            f={'abs':abs,'floor':lambda x: float(math.floor(x)),'-':lambda x:-x,'frac':lambda x: x-math.floor(x),
               'saturate':lambda x: min(max(x,0.0),1.0),'sign':lambda x: float((x>0)-(x<0)),'ceil':lambda x: float(math.ceil(x)),
               'trunc':lambda x: float(int(x)),'half':lambda x: x/2,'quarter':lambda x: x*4 if False else x/-4,
               'fmod2':lambda x: math.fmod(x,2.0),'step0':lambda x: 1.0 if x>=0.5 else 0.0,'lerp':lambda x: x+(1.0-x)*0.5}[fn]
            txt={'-':'-(%s)','half':'(%s) / 2','quarter':'(%s) / -4','fmod2':'fmod(%s, 2)','step0':'step(0.5, %s)','lerp':'lerp(%s, 1, 0.5)','sign':'(float%d)sign(%%s)'%n if n>1 else '(float)sign(%s)','trunc':'(float%d)(int%d)(%%s)'%(n,n) if n>1 else '(float)(int)(%s)'}.get(fn, fn+'(%s)')%a[0]
            return (txt, lambda env,a=a,f=f: [f(x) for x in a[1](env)])
        if k<0.9:
            cw=s.r.choice([1,n])
            x=s.expr(cw,d+1,False); y=s.expr(cw,d+1,False)
            op=s.r.choice(['<','>','<=','>=','==','!='])
            import operator
            of={'<':operator.lt,'>':operator.gt,'<=':operator.le,'>=':operator.ge,'==':operator.eq,'!=':operator.ne}[op]
            a=s.expr(n,d+1,muls); b=s.expr(n,d+1,muls)
            def ev(env,x=x,y=y,of=of,a=a,b=b,n=n,cw=cw):
                cs=[of(p,q) for p,q in zip(x[1](env),y[1](env))]
                if cw==1: cs=cs*n
                return [p if c else q for c,p,q in zip(cs,a[1](env),b[1](env))]
            return ('((%s %s %s) ? %s : %s)'%(x[0],op,y[0],a[0],b[0]), ev)
        if k<0.95 and n==4:
            a=s.expr(4,d+1,False); b=s.leaf(4)
            return ('Mix(%s, %s)'%(a[0],b[0]), lambda env,a=a,b=b: [chk(p*0.5+q) for p,q in zip(reversed(a[1](env)),b[1](env))])
        if k<0.95 and n==1:
            a=s.expr(1,d+1,False)
            return ('(float)(int)(%s)'%a[0] if s.r.random()<0.5 else 'IntStep(%s)'%a[0],
                    (lambda env,a=a: [float(int(a[1](env)[0]))]) )
        if n==1:
            w=s.r.choice([2,3,4]); a=s.expr(w,d+1,False); b=s.leaf(w)
            return ('dot(%s, %s)'%(a[0],b[0]), lambda env,a=a,b=b: [chk(sum(chk(x*y) for x,y in zip(a[1](env),b[1](env))))])
        return s.leaf(n)
    def stmts(s,count,d=0,inloop=False):
        out=[]
        for _ in range(count):
            k=s.r.random()
            if k<0.45 or d>=2:
                v=s.r.choice(s.vecs); w=s.width[v]; m=''.join(s.r.sample(C[:w],s.r.randint(1,w)))
                e=s.expr(len(m),0, not inloop)
                def ex(env,v=v,m=m,e=e):
                    val=e[1](env); nv=list(env[v])
                    for c,x in zip(m,val): nv[C.index(c)]=x
                    env[v]=nv
                out.append(('%s.%s = %s;'%(v,m,e[0]),ex))
            elif k<0.7:
                v=s.r.choice(s.scal); op=s.r.choice(['=','+=','-=']) 
                e=s.expr(1,0,not inloop)
                def ex(env,v=v,e=e,op=op):
                    x=e[1](env)[0]
                    env[v]=x if op=='=' else chk(env[v]+x) if op=='+=' else chk(env[v]-x)
                out.append(('%s %s %s;'%(v,op,e[0]),ex))
            elif k<0.74:
                v=s.r.choice(['a0','a4']); sc=s.r.choice(s.scal); e=s.expr(1,1,False)
                def ex(env,v=v,sc=sc,e=e):
                    x=e[1](env)[0]; a=list(env[v])
                    a[0]=chk(a[0]+x); a[1]=chk(a[1]+x)
                    env[sc]=chk(a[2]-x); env[v]=a
                out.append(('Shift(%s, %s, %s);'%(v,e[0],sc),ex))
            elif s.loopvars and k<0.77:
                iv,n=s.loopvars[-1]; v=s.r.choice(s.vecs); w=s.width[v]; m=''.join(s.r.sample(C[:w],s.r.randint(1,w)))
                idx=s.r.choice(['%s','2 - %s','%s + 0'])
                def ex(env,v=v,m=m,iv=iv,idx=idx):
                    i=env[iv]; j={'%s':i,'2 - %s':2-i,'%s + 0':i}[idx]
                    val=[env['arr'][j][C.index(c)] for c in m]
                    nv=list(env[v])
                    for c,x in zip(m,val): nv[C.index(c)]=chk(nv[C.index(c)]+x)
                    env[v]=nv
                out.append(('%s.%s += arr[%s].%s;'%(v,m,idx%iv,m),ex))
            elif s.loopvars and not s.dynamic[-1] and k<0.79:
                iv,n=s.loopvars[-1]; e=s.expr(4,1,False)
                def ex(env,iv=iv,e=e):
                    env['arr'][env[iv]]=e[1](env)
                out.append(('arr[%s] = %s;'%(iv,e[0]),ex))
            elif inloop and k<0.82:
                x=s.expr(1,1,False); y=s.leaf(1); kind=s.r.choice(['break','continue'])
                def ex(env,x=x,y=y,kind=kind):
                    if x[1](env)[0] > y[1](env)[0]: raise (BreakEx if kind=='break' else ContEx)()
                out.append(('if (%s > %s)\n    %s;'%(x[0],y[0],kind),ex))
            elif k<0.85:
                x=s.expr(1,1,False); y=s.expr(1,1,False)
                op=s.r.choice(['<','>','<=','>='])
                import operator
                of={'<':operator.lt,'>':operator.gt,'<=':operator.le,'>=':operator.ge}[op]
                t=s.stmts(s.r.randint(1,3),d+1,inloop); e=s.stmts(s.r.randint(0,2),d+1,inloop)
                def ex(env,x=x,y=y,of=of,t=t,e=e):
                    for st in (t if of(x[1](env)[0],y[1](env)[0]) else e): st[1](env)
                txt='if (%s %s %s)\n{\n%s\n}'%(x[0],op,y[0],indent(t))
                if e: txt+='\nelse\n{\n%s\n}'%indent(e)
                out.append((txt,ex))
            else:
                n=s.r.randint(1,3); G.loops=getattr(G,'loops',0)+1; iv='i%d'%G.loops
                attr=s.r.choice(['','[unroll] ','[loop] '])
                s.loopvars.append((iv,n)); s.dynamic.append(attr=='[loop] ' or any(s.dynamic))
                body=s.stmts(s.r.randint(1,3),d+1,True)
                s.loopvars.pop(); s.dynamic.pop()
                def ex(env,n=n,body=body,iv=iv):
                    for i in range(n):
                        env[iv]=i
                        try:
                            for st in body: st[1](env)
                        except ContEx:
                            continue
                        except BreakEx:
                            break
                out.append(('%sfor (int %s = 0; %s < %d; %s++)\n{\n%s\n}'%(attr,iv,iv,n,iv,indent(body)),ex))
        return out
def program(seed):
    r=random.Random(seed)
    while True:
        g=G(r)
        env={}
        init=[]
        for i,v in enumerate(g.vecs):
            u=r.randrange(4); w=g.width[v]; sw=g.swz(w)
            init.append('    float%d %s = u%d.%s;'%(w,v,u,sw)); env[v]=[g.uni[u][C.index(c)] for c in sw]
        for i,v in enumerate(g.scal):
            u=r.randrange(4); c=r.choice(C)
            init.append('    float %s = u%d.%s;'%(v,u,c)); env[v]=g.uni[u][C.index(c)]
        arr=[]
        for i in range(3):
            u=r.randrange(4); sw=g.swz(4); arr.append((u,sw))
        env['arr']=[[g.uni[u][C.index(c)] for c in sw] for u,sw in arr]
        init.append('    float4 arr[3] = { %s };'%', '.join('u%d.%s'%(u,sw) for u,sw in arr))
        body=g.stmts(r.randint(6,14))
        ret='a0 + float4(a1, 0) + float4(a2, 0, 0) + float4(a3, 0) + a4 + float4(s0, s1, s2, s3 + s4)'
        try:
            for st in body: st[1](env)
            res=[0.0]*4
            for i in range(5): res=[chk(p+q) for p,q in zip(res,env['a%d'%i]+[0.0]*(4-len(env['a%d'%i])))]
            res=[chk(res[0]+env['s0']),chk(res[1]+env['s1']),chk(res[2]+env['s2']),chk(res[3]+chk(env['s3']+env['s4']))]
        except Inexact:
            continue
        helpers='\nfloat4 Mix(float4 a, float4 b) { return a.wzyx * 0.5 + b; }\nfloat IntStep(float x) { int k = (int)x; return k; }\nvoid Shift(inout float4 a, float by, out float rest)\n{\n    a.xy += by;\n    rest = a.z - by;\n}\n'
        src='\n'.join('float4 u%d : register(c%d);'%(i,i) for i in range(4))+'\n'+helpers+'\nfloat4 main() : COLOR\n{\n'+'\n'.join(init)+'\n'
        src+='\n'.join('    '+l for st in body for l in st[0].split('\n'))+'\n    return %s;\n}\n'%ret
        unis='\n'.join('uniform %d float4 %s'%(i*4,' '.join(repr(x) for x in g.uni[i])) for i in range(4))
        return src,unis,res
def fmt(x): return repr(float(x))
if __name__=='__main__':
    start, pixel, vertex = (int(a) for a in sys.argv[1:4])
    print('%% Random programs with expected values from random-programs.py (seeds %d to %d).' % (start, start + pixel + vertex - 1))
    print('[require]\nshader model >= 3.0\n')
    for seed in range(start, start + pixel + vertex):
        src, unis, res = program(seed)
        probe = ', '.join(fmt(x) for x in res)
        if seed < start + pixel:
            print('%% seed %d\n[pixel shader]\n%s\n[test]\n%s\ndraw quad\nprobe (0, 0) rgba (%s)\n' % (seed, src, unis, probe))
        else:
            vsrc = src.replace('float4 main() : COLOR\n{', 'struct VSOut { float4 pos : POSITION; float4 t : TEXCOORD0; };\n\nfloat4 Body()\n{')
            vsrc += 'VSOut main(float4 pos : POSITION)\n{\n    VSOut o;\n    o.pos = pos;\n    o.t = Body();\n    return o;\n}\n'
            print('%% seed %d, in a vertex shader\n[vertex shader]\n%s\n[pixel shader]\nfloat4 main(float4 t : TEXCOORD0) : COLOR { return t; }\n\n[test]\n%s\ndraw quad\nprobe (0, 0) rgba (%s)\n' % (seed, vsrc, unis, probe))
