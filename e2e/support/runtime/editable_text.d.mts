export function editableText(html: string): string;
export function editableTextDigest(html: string): string;
