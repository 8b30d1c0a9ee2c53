// Prints the light tonal-spot scheme that @material/material-color-utilities derives for each
// requested seed and contrast level: the reference the C++ scheme is compared with.
//
// stdin:  {"roles": ["primary", ...], "cases": [[seedArgb, contrastLevel], ...]}
// stdout: {"schemes": [[argb of each role, in the order asked], ...]}
//
// Bundled with esbuild before it runs (the package's ESM build does not load under plain Node).
import { Hct, MaterialDynamicColors, SchemeTonalSpot } from '@material/material-color-utilities';

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
    const request = JSON.parse(input);
    for (const role of request.roles) {
        if (!MaterialDynamicColors[role] || typeof MaterialDynamicColors[role].getArgb !== 'function')
            throw new Error(`the reference has no colour role named ${role}`);
    }
    const schemes = request.cases.map(([seed, contrast]) => {
        const scheme = new SchemeTonalSpot(Hct.fromInt(seed >>> 0), false, contrast);
        return request.roles.map((role) => MaterialDynamicColors[role].getArgb(scheme) >>> 0);
    });
    process.stdout.write(JSON.stringify({ schemes }));
});
